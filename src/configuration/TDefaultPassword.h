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
