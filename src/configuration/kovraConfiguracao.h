#pragma once

#include "configuration/TValorSubstituido.h"
#include "configuration/kovraBackupToolConf.h"
#include "configuration/kovraBanco.h"
#include "configuration/kovraLogTransferConfig.h"
#include "configuration/kovraProxyConfig.h"
#include "configuration/kovraUpdateToolConf.h"

#include <memory>
#include <string>
#include <vector>

namespace kovra {

using TKovraBancoList = std::vector<std::shared_ptr<IKovraBanco>>;

// The root of a configuration: folders, company number, the configured databases and the
// settings of the transfer and of the sibling tools.
//
// A loaded configuration is never changed by the service and may be read by any number of
// threads at once. getBancoPadrao updates a cache, so it must not run on the same object from two
// threads at once (the service never calls it). Nothing here fails.
class IKovraConfiguracao {
public:
    virtual ~IKovraConfiguracao() = default;

    // The owned list itself, in file order; callers may iterate and change it in place.
    virtual TKovraBancoList& getBancos() = 0;
    virtual const TKovraBancoList& getBancos() const = 0;
    // Empties the owned list and appends the given entries in order (shared, not copied).
    virtual void setBancos(const TKovraBancoList& value) = 0;
    virtual std::shared_ptr<IKovraLogTransferConfig> getKovraLogTransferConfig() const = 0;
    virtual void setKovraLogTransferConfig(std::shared_ptr<IKovraLogTransferConfig> value) = 0;
    virtual std::string getCaminhoAplicativos() const = 0;
    virtual void setCaminhoAplicativos(const std::string& value) = 0;
    virtual std::string getCaminhoServidor() const = 0;
    virtual void setCaminhoServidor(const std::string& value) = 0;
    virtual std::shared_ptr<IKovraProxyConfig> getKovraProxyConfig() const = 0;
    virtual void setKovraProxyConfig(std::shared_ptr<IKovraProxyConfig> value) = 0;
    virtual std::string getCnpjEmpresa() const = 0;
    virtual void setCnpjEmpresa(const std::string& value) = 0;
    virtual std::shared_ptr<IKovraBackupToolConf> getKovraBackupToolConf() const = 0;
    virtual void setKovraBackupToolConf(std::shared_ptr<IKovraBackupToolConf> value) = 0;
    virtual std::shared_ptr<IKovraUpdateToolConf> getKovraUpdateToolConf() const = 0;
    virtual void setKovraUpdateToolConf(std::shared_ptr<IKovraUpdateToolConf> value) = 0;
    // The default database, or null when no entry is marked. A cached entry that is still
    // marked and still in the list (the same object) wins; otherwise the first marked entry.
    virtual std::shared_ptr<IKovraBanco> getBancoPadrao() = 0;
    // The folder of the service's log file.
    virtual std::string getCaminhoLog() const = 0;
    virtual void setCaminhoLog(const std::string& value) = 0;
    // Sorts the databases by description: UTF-16 code units, only ASCII a-z folded to upper
    // case, a prefix before the longer text. Not stable.
    virtual void ordenarBancos() = 0;

    // What the load that built this configuration could not use as written (see
    // TValorSubstituido), in the file's order; empty for a configuration made in memory.
    virtual const std::vector<TValorSubstituido>& getValoresSubstituidos() const = 0;
    virtual void adicionarValorSubstituido(TValorSubstituido value) = 0;
    // The document's elements that belong to no setting of this model (a section that another
    // tool keeps in the shared file), each as XML text, in the file's order. A save writes them
    // back after the known sections, so that a tool that rewrites the file loses none of them.
    virtual const std::vector<std::string>& getSecoesAlheias() const = 0;
    virtual void setSecoesAlheias(std::vector<std::string> value) = 0;
};

} // namespace kovra
