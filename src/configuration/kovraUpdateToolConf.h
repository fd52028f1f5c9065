#pragma once

#include <string>
#include <vector>

namespace kovra {

// Times of day as fractions of a day.
using THorarioList = std::vector<double>;

// The update tool's settings. Same threading as IBanco.
class IKovraUpdateToolConf {
public:
    virtual ~IKovraUpdateToolConf() = default;

    // The owned list itself; callers may iterate and change it in place.
    virtual THorarioList& gethorarios() = 0;
    virtual const THorarioList& gethorarios() const = 0;
    virtual int getportaMonitor() const = 0;
    virtual std::string geturlDownload() const = 0;
    virtual std::string geturlServico() const = 0;
    // Empties the owned list and appends the given times in order.
    virtual void sethorarios(const THorarioList& value) = 0;
    virtual void setportaMonitor(int value) = 0;
    virtual void seturlDownload(const std::string& value) = 0;
    virtual void seturlServico(const std::string& value) = 0;
    virtual std::string getServidor() const = 0;
    virtual void setServidor(const std::string& value) = 0;
    // Sorts the times ascending by time of day to the millisecond. Not stable.
    virtual void ordenarHorarios() = 0;
};

} // namespace kovra
