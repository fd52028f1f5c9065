/*
 * Resolves the fallback password once per process and keeps the value and its origin in two
 * globals. One once_flag is shared by the loaders and the test seam, so the loader that runs first
 * fixes the setting and later loads do nothing; only setForTest overwrites it. get() and origin()
 * call load() themselves, so a command with its own rule must call its loader before either of
 * them.
 */
#include "configuration/TDefaultPassword.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

namespace kovra {

namespace {

constexpr const char* CredentialName = "default-password";
constexpr const char* EnvironmentName = "KOVRA_DEFAULT_PASSWORD";
constexpr const char* LogIdentifier = "KovraLogTransferService";
constexpr const char* Warning =
    "No default database password is set: neither the service credential \"default-password\" "
    "nor the environment variable KOVRA_DEFAULT_PASSWORD is present. Databases configured "
    "without a password will connect with an empty password.";

std::once_flag gLoaded;
std::string gValue;
TDefaultPassword::Origin gOrigin = TDefaultPassword::Origin::None;

std::optional<std::string> readFile(const std::string& name)
{
    std::ifstream file(name, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string value{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        return std::nullopt;
    // Only trailing line breaks go: "abc\r\n" gives "abc", while blanks and inner line breaks stay
    // part of the password.
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    return value;
}

std::optional<std::string> readCredential()
{
    const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
    if (folder == nullptr || *folder == '\0')
        return std::nullopt;
    return readFile(std::string(folder) + "/" + CredentialName);
}

void warnMissing()
{
    openlog(LogIdentifier, LOG_PID, LOG_DAEMON);
    syslog(LOG_WARNING, "%s", Warning);
    closelog();
    std::fprintf(stderr, "%s: %s\n", LogIdentifier, Warning);
}

void readSetting(std::optional<std::string> credential, bool warn)
{
    // Presence decides, not content: an empty credential file still counts as Credential, so the
    // environment is not consulted and no warning is written.
    if (credential) {
        gValue = std::move(*credential);
        gOrigin = TDefaultPassword::Origin::Credential;
    } else if (const char* environment = std::getenv(EnvironmentName)) {
        gValue = environment;
        gOrigin = TDefaultPassword::Origin::Environment;
    } else {
        gValue.clear();
        gOrigin = TDefaultPassword::Origin::None;
        if (warn)
            warnMissing();
    }
}

} // namespace

void TDefaultPassword::load()
{
    std::call_once(gLoaded, [] { readSetting(readCredential(), true); });
}

void TDefaultPassword::loadForCommand(const std::string& credentialFile)
{
    std::call_once(gLoaded, [&] {
        auto credential = readCredential();
        // The order here is service credential, then the given file, then the environment variable
        // inside readSetting.
        readSetting(credential ? credential : readFile(credentialFile), false);
    });
}

void TDefaultPassword::loadNone()
{
    std::call_once(gLoaded, [] {
        gValue.clear();
        gOrigin = Origin::None;
    });
}

const std::string& TDefaultPassword::get()
{
    load();
    return gValue;
}

TDefaultPassword::Origin TDefaultPassword::origin()
{
    load();
    return gOrigin;
}

void TDefaultPassword::setForTest(const std::string& value)
{
    // Uses up the flag with an empty call; otherwise the next get() would run load() and overwrite
    // the test value.
    std::call_once(gLoaded, [] {});
    gValue = value;
    gOrigin = Origin::None;
}

} // namespace kovra
