#pragma once

#include "configuration/kovraConfiguracao.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kovra {

// The only way into the configuration file "KovraConfiguracao.xml", which lies beside the
// executable and is shared with the sibling tools.
//
// Threads: initialize() once on the main thread before any other thread starts; after that
// getFileName, buscar and gravar may run on any thread, each call working on a document of its
// own. Nothing coordinates a load with another program writing the file: a half-written file
// fails like any malformed one.
class TKovraConfiguracaoDao {
public:
    TKovraConfiguracaoDao() = delete;

    static constexpr const char* FileName = "KovraConfiguracao.xml";

    // Process start: computes the path beside the real path of the running executable and sets
    // up libxml2. Later calls do nothing. Throws std::filesystem::filesystem_error when the
    // executable's path cannot be read.
    static void initialize();
    // Same, for a given executable path (tests, tools). Replaces an earlier path; only while no
    // other thread uses the store.
    static void initialize(const std::filesystem::path& executable);

    // The full path of the file; never changes after initialize().
    static std::string getFileName();

    // A new configuration read from the file, or null when there is no file (a directory of that
    // name counts as none). Throws EConfiguracao with "<file>:<line>: <parser message>" for a
    // file that is not well-formed (an empty one included), "<file>: <reason>" for one that
    // cannot be read, or the reader's own message for a value that does not read.
    static std::shared_ptr<IKovraConfiguracao> buscar();

    // Writes the configuration to the file, replacing it as a whole: the new content goes to a
    // temporary file beside it, is synced, and is renamed over it, and the folder is synced, so a
    // reader never meets a half-written file, a failed save leaves the old one, and a crash right
    // after leaves one or the other. The file keeps its mode and access ACL, and its owner and
    // group where the caller may give them (root); a new one is readable by its owner only, as
    // it holds passwords.
    // Throws EConfiguracao "Nenhum banco foi configurado como padrão" without touching the file
    // when no database is marked as default, or "<file>: <reason>" when it cannot be written.
    // Refreshes the configuration's default-database cache.
    static void gravar(const std::shared_ptr<IKovraConfiguracao>& kovraConfiguracao);

    // How a save by an administrator's command treats the file: a new file gets grupo (when
    // given) and modo; an existing one must keep its owner and group, or nothing is written
    // (a file that changed hands could no longer be read by the service).
    struct TArquivoNovo {
        std::optional<gid_t> grupo;
        mode_t modo = S_IRUSR | S_IWUSR;
    };
    // Same as gravar above, with those rules. Throws EConfiguracao "<file>: <reason>" also when
    // the owner or group cannot be kept or given.
    static void gravar(const std::shared_ptr<IKovraConfiguracao>& kovraConfiguracao, const TArquivoNovo& novo);
};

} // namespace kovra
