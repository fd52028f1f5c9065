/*
 * Holds the backup settings and their schedule in plain members. The setters neither check nor
 * convert, so whoever calls them owns the ranges. Text getters return copies, while getHorarios
 * hands out the stored list itself, which is how the XML reader appends entries.
 */
#pragma once

#include "configuration/kovraBackupToolConf.h"

namespace kovra {

// A new backup configuration has extension "FDB", keeps 5 copies and has no schedule entry.
class TKovraBackupToolConf : public IKovraBackupToolConf {
public:
    TKovraBackupToolHorarioList& getHorarios() override { return Fhorarios; }
    const TKovraBackupToolHorarioList& getHorarios() const override { return Fhorarios; }
    void setHorarios(const TKovraBackupToolHorarioList& value) override;
    std::string getPrefixo() const override { return Fprefixo; }
    void setPrefixo(const std::string& value) override { Fprefixo = value; }
    std::string getExtensao() const override { return Fextensao; }
    void setExtensao(const std::string& value) override { Fextensao = value; }
    int getQuantidade() const override { return Fquantidade; }
    void setQuantidade(int value) override { Fquantidade = value; }
    std::string getCaminho() const override { return Fcaminho; }
    void setCaminho(const std::string& value) override { Fcaminho = value; }
    std::string getCaminhoLog() const override { return FcaminhoLog; }
    void setCaminhoLog(const std::string& value) override { FcaminhoLog = value; }
    void ordenarHorarios() override;

private:
    std::string Fprefixo;
    std::string Fextensao = "FDB";
    // Holds only until a document is read: TKovraBackupToolConfXML::xmlToObject sets the number
    // even when its element is missing.
    int Fquantidade = 5;
    std::string Fcaminho;
    std::string FcaminhoLog;
    // May hold null entries: sorting treats one as midnight with no day, and the XML writer skips
    // it.
    TKovraBackupToolHorarioList Fhorarios;
};

} // namespace kovra
