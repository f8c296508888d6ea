#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "common/CodePage.h"

namespace kiv::client {

// A sign-in that the command line asks for: it is written into the settings
// store as the last user with a remembered password and automatic sign-in,
// so that the ordinary automatic sign-in at start runs it.
struct AutoSignIn {
    QString user;
    QString password;
    QString host;
    quint16 port = 7412;
};

// What the command line says:
//   KivClient [--home DIR] [--db CONN] [--local-addresses A,B]
//             [--sign-in USER:PASSWORD@HOST:PORT] [--codepage NAME]
struct ClientOptions {
    QString home;      // the program's folder; empty = folder of the executable
    QString database;  // like the server's "Database" key; empty = kivclient.db in home
    std::optional<QStringList> localAddresses;  // replaces the host's IPv4 list when given
    std::optional<AutoSignIn> signIn;
    std::optional<QString> codePage;  // overrides the stored "CODEPAGE" setting when given
};

// Parses the arguments after the program name. Returns nullopt and fills
// `error` on an unknown option or a missing or unreadable value.
std::optional<ClientOptions> parseClientOptions(const QStringList& args, QString* error);

// Usage line for error output.
QString clientUsage();

// The code page of texts on the wire: the --codepage value when given, else
// the installation's "CODEPAGE" setting (surrounding spaces ignored). A name
// that iconv does not know gives UTF-8, and `error` (when not null) says so;
// otherwise `error` is cleared. It must match the server's "CodePage".
common::CodePage chooseCodePage(const std::optional<QString>& option, const QString& setting, QString* error);

}  // namespace kiv::client
