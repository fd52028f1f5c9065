/*
 * Keeps the update tool's settings as plain values, with empty texts, port zero and no times until
 * set. The list of times is handed out by reference, which the XML reader uses to clear and fill
 * it in place.
 */
#pragma once

#include "configuration/kovraUpdateToolConf.h"

namespace kovra {

class TKovraUpdateToolConf : public IKovraUpdateToolConf {
public:
    // The reference stays valid after sethorarios, but iterators into the old contents do not.
    THorarioList& gethorarios() override { return Fhorarios; }
    const THorarioList& gethorarios() const override { return Fhorarios; }
    int getportaMonitor() const override { return FportaMonitor; }
    std::string geturlDownload() const override { return FurlDownload; }
    std::string geturlServico() const override { return FurlServico; }
    void sethorarios(const THorarioList& value) override;
    void setportaMonitor(int value) override { FportaMonitor = value; }
    void seturlDownload(const std::string& value) override { FurlDownload = value; }
    void seturlServico(const std::string& value) override { FurlServico = value; }
    std::string getServidor() const override { return Fservidor; }
    void setServidor(const std::string& value) override { Fservidor = value; }
    void ordenarHorarios() override;

private:
    std::string FurlServico;
    std::string FurlDownload;
    int FportaMonitor = 0;
    std::string Fservidor;
    // Stays in the order given or read until ordenarHorarios is called; 0.25 stands for 06:00.
    THorarioList Fhorarios;
};

} // namespace kovra
