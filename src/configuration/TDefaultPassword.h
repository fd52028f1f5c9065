#pragma once

#include <string>

namespace kovra {

// The password that a database connection falls back to when the configuration file gives none.
// It is a setting of the installation, not a value of the program, and is read once while the
// process starts:
//   1. the file "default-password" in $CREDENTIALS_DIRECTORY, when that variable is set and the
//      file exists (the credential that systemd hands to the service);
//   2. otherwise the environment variable KOVRA_DEFAULT_PASSWORD (a process started by hand);
//   3. otherwise the empty password, and one warning in plain words goes to the system log
//      (identifier "KovraLogTransferService") and to standard error.
// Line breaks at the end of the credential file are not part of the password.
class TDefaultPassword {
public:
    TDefaultPassword() = delete;

    // Process start, main thread, before any other thread exists. Later calls do nothing. Never
    // fails: a setting that cannot be read counts as absent.
    static void load();

    // For a command that only reads the configuration beside an installed service (-check): the
    // credential file that the unit hands to the service (credentialFile), else as load(), with
    // no warning when neither is set. Main thread, first thing; later calls do nothing.
    static void loadForCommand(const std::string& credentialFile);
    // For a command that rewrites the configuration file (-config): no default at all, so that a
    // password left blank in the file stays blank when the file is written back, instead of
    // being replaced by the installation's secret. Main thread, first thing.
    static void loadNone();

    // The setting. Loads it first if load() has not run yet. Any thread once loaded.
    static const std::string& get();

    // Where the setting came from; for the tests and for a start-up message.
    enum class Origin { Credential, Environment, None };
    static Origin origin();

    // Test seam: replaces the setting without reading anything and without the warning. Only
    // while no other thread reads it.
    static void setForTest(const std::string& value);
};

} // namespace kovra
