/*
 * Holds one configuration in memory for the XML converter to fill and write out. Texts are
 * returned as copies, while the database list and the section objects are handed out live, so a
 * change made through them changes this configuration. Setters store what they are given without
 * checks, null sections included.
 */
#pragma once

#include "configuration/kovraConfiguracao.h"

namespace kovra {

// A new configuration is complete: empty texts, no databases, and a fresh settings object for
// the transfer, the proxy, the backup tool and the update tool.
class TKovraConfiguracao : public IKovraConfiguracao {
public:
    TKovraConfiguracao();

    // Callers may add, remove or reorder entries here without going through setBancos, because
    // getBancoPadrao checks its cache against the list.
    TKovraBancoList& getBancos() override { return Fbancos; }
    const TKovraBancoList& getBancos() const override { return Fbancos; }
    void setBancos(const TKovraBancoList& value) override;
    // Const covers only the pointer: the settings behind it can still be changed. Null after a
    // null was set, so callers test the result.
    std::shared_ptr<IKovraLogTransferConfig> getKovraLogTransferConfig() const override
    {
        return FkovraLogTransferConfig;
    }
    void setKovraLogTransferConfig(std::shared_ptr<IKovraLogTransferConfig> value) override
    {
        FkovraLogTransferConfig = std::move(value);
    }
    std::string getCaminhoAplicativos() const override { return FcaminhoAplicativos; }
    void setCaminhoAplicativos(const std::string& value) override { FcaminhoAplicativos = value; }
    std::string getCaminhoServidor() const override { return FcaminhoServidor; }
    void setCaminhoServidor(const std::string& value) override { FcaminhoServidor = value; }
    std::shared_ptr<IKovraProxyConfig> getKovraProxyConfig() const override { return FkovraProxyConfig; }
    void setKovraProxyConfig(std::shared_ptr<IKovraProxyConfig> value) override
    {
        FkovraProxyConfig = std::move(value);
    }
    std::string getCnpjEmpresa() const override { return FCnpjEmpresa; }
    void setCnpjEmpresa(const std::string& value) override { FCnpjEmpresa = value; }
    std::shared_ptr<IKovraBackupToolConf> getKovraBackupToolConf() const override { return FkovraBackupToolConf; }
    void setKovraBackupToolConf(std::shared_ptr<IKovraBackupToolConf> value) override
    {
        FkovraBackupToolConf = std::move(value);
    }
    std::shared_ptr<IKovraUpdateToolConf> getKovraUpdateToolConf() const override { return FkovraUpdateToolConf; }
    void setKovraUpdateToolConf(std::shared_ptr<IKovraUpdateToolConf> value) override
    {
        FkovraUpdateToolConf = std::move(value);
    }
    // Not const, as a call may update FBancoPadrao; two threads asking the same object at once
    // would both write it.
    std::shared_ptr<IKovraBanco> getBancoPadrao() override;
    std::string getCaminhoLog() const override { return FcaminhoLog; }
    void setCaminhoLog(const std::string& value) override { FcaminhoLog = value; }
    void ordenarBancos() override;
    const std::vector<TValorSubstituido>& getValoresSubstituidos() const override { return FvaloresSubstituidos; }
    // Notes only accumulate, since no method of this class clears them; reading twice into one
    // object keeps the notes of both reads.
    void adicionarValorSubstituido(TValorSubstituido value) override
    {
        FvaloresSubstituidos.push_back(std::move(value));
    }
    const std::vector<std::string>& getSecoesAlheias() const override { return FsecoesAlheias; }
    // Replaces the whole list, unlike the notes above.
    void setSecoesAlheias(std::vector<std::string> value) override { FsecoesAlheias = std::move(value); }

private:
    std::string FcaminhoAplicativos;
    std::string FcaminhoServidor;
    std::string FcaminhoLog;
    std::string FCnpjEmpresa;
    // Entries may be null, so loops test each one. This order is also the order in the saved file.
    TKovraBancoList Fbancos;
    std::shared_ptr<IKovraLogTransferConfig> FkovraLogTransferConfig;
    std::shared_ptr<IKovraProxyConfig> FkovraProxyConfig;
    std::shared_ptr<IKovraBackupToolConf> FkovraBackupToolConf;
    std::shared_ptr<IKovraUpdateToolConf> FkovraUpdateToolConf;
    // Cache of the last default database found; checked again on every call.
    std::shared_ptr<IKovraBanco> FBancoPadrao;
    std::vector<TValorSubstituido> FvaloresSubstituidos;
    // One element's XML text per entry, in document order, independent of the document it came
    // from.
    std::vector<std::string> FsecoesAlheias;
};

} // namespace kovra
