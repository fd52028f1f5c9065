#pragma once

#include "configuration/kovraBackupToolHorario.h"

#include <memory>
#include <string>
#include <vector>

namespace kovra {

using TKovraBackupToolHorarioList = std::vector<std::shared_ptr<IKovraBackupToolHorario>>;

// The backup tool's settings and schedule. Same threading as IBanco.
class IKovraBackupToolConf {
public:
    virtual ~IKovraBackupToolConf() = default;

    // The owned list itself; callers may iterate and change it in place.
    virtual TKovraBackupToolHorarioList& getHorarios() = 0;
    virtual const TKovraBackupToolHorarioList& getHorarios() const = 0;
    // Empties the owned list and appends the given entries in order (shared, not copied).
    virtual void setHorarios(const TKovraBackupToolHorarioList& value) = 0;
    virtual std::string getPrefixo() const = 0;
    virtual void setPrefixo(const std::string& value) = 0;
    virtual std::string getExtensao() const = 0;
    virtual void setExtensao(const std::string& value) = 0;
    virtual int getQuantidade() const = 0;
    virtual void setQuantidade(int value) = 0;
    virtual std::string getCaminho() const = 0;
    virtual void setCaminho(const std::string& value) = 0;
    virtual std::string getCaminhoLog() const = 0;
    virtual void setCaminhoLog(const std::string& value) = 0;
    // Sorts the schedule by time of day (to the millisecond); at equal times the entry whose
    // day pattern, read from Segunda to Domingo, is greater comes first. Not stable.
    virtual void ordenarHorarios() = 0;
};

} // namespace kovra
