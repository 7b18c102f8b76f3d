// The installer's SNMP credentials from their read-only settings file.
#include "snmp_credentials.h"

#include <QSettings>
#include <QString>

#include "common/FixedPath.h"

namespace {

// Builds the installer's SNMP credentials by laying an INI file over built-in defaults, key by
// key. Only a key's presence is tested, so one stored with empty text still replaces its default.
void readValue(QSettings& settings, const char* key, std::string& value)
{
    const QVariant stored = settings.value(QString::fromLatin1(key));
    if (stored.isValid())
        value = stored.toString().toStdString();
}

}  // namespace

snmp_credentials snmp_credentials::load(const std::string& path)
{
    snmp_credentials credentials;
    QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    readValue(settings, "v1/community", credentials.v1_community);
    readValue(settings, "v2c/community", credentials.v2c_community);
    readValue(settings, "v3/user", credentials.v3_user);
    readValue(settings, "v3/auth_pass", credentials.v3_auth_pass);
    readValue(settings, "v3/priv_pass", credentials.v3_priv_pass);
    readValue(settings, "v3/auth_pass_2", credentials.v3_auth_pass_2);
    readValue(settings, "v3/priv_pass_2", credentials.v3_priv_pass_2);
    readValue(settings, "v3/fixed_user", credentials.v3_fixed_user);
    return credentials;
}

const snmp_credentials& snmp_credentials::current()
{
    // The function-local static is filled on the first call, which C++ makes safe against
    // concurrent first callers. Edits to the file take effect only in a new process.
    static const snmp_credentials credentials = load(fixedPath(kSnmpCredentialsFile));
    return credentials;
}
