/*
 * Turns the client's command-line arguments into ClientOptions, and picks the wire code page from
 * the option or the stored setting, falling back to UTF-8 with an error text.
 */
#include "client/core/ClientOptions.h"

namespace kiv::client {

namespace {

std::optional<AutoSignIn> parseSignIn(const QString& text) {
    // USER:PASSWORD@HOST:PORT; the password may itself contain ':' but not '@'.
    const qsizetype at = text.lastIndexOf('@');
    if (at <= 0) return std::nullopt;
    const QString cred = text.left(at);
    const QString server = text.mid(at + 1);
    const qsizetype colon = cred.indexOf(':');
    const qsizetype portColon = server.lastIndexOf(':');
    if (colon <= 0 || portColon <= 0) return std::nullopt;
    bool ok = false;
    const uint port = server.mid(portColon + 1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535) return std::nullopt;
    return AutoSignIn{cred.left(colon), cred.mid(colon + 1), server.left(portColon),
                      static_cast<quint16>(port)};
}

}  // namespace

QString clientUsage() {
    return "usage: KivClient [--home DIR] [--db CONN] [--local-addresses A,B] "
           "[--sign-in USER:PASSWORD@HOST:PORT] [--codepage NAME]";
}

common::CodePage chooseCodePage(const std::optional<QString>& option, const QString& setting,
                                QString* error) {
    if (error) error->clear();
    // A given --codepage wins even when it is empty, and the error then names --codepage as the
    // source.
    const QString name = (option ? *option : setting).trimmed();
    // iconv reads an empty name as the locale's code set: not a name we accept.
    if (!name.isEmpty()) {
        auto cp = common::CodePage::named(name.toStdString());
        if (cp) return cp.value();
    }
    if (error) {
        const QString source = option ? "--codepage" : "setting CODEPAGE";
        *error = QString("unknown code page \"%1\" (%2); texts on the wire use UTF-8").arg(name, source);
    }
    return common::CodePage::utf8();
}

std::optional<ClientOptions> parseClientOptions(const QStringList& args, QString* error) {
    ClientOptions o;
    // Every option takes the next argument as its value. A last option without one, or any other
    // word, ends parsing with an error, and a repeated option keeps its last value.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--home" && hasValue) {
            o.home = args[++i];
        } else if (a == "--db" && hasValue) {
            o.database = args[++i];
        } else if (a == "--local-addresses" && hasValue) {
            QStringList list;
            for (const QString& s : args[++i].split(',', Qt::SkipEmptyParts)) list << s.trimmed();
            o.localAddresses = list;
        } else if (a == "--codepage" && hasValue) {
            o.codePage = args[++i];
        } else if (a == "--sign-in" && hasValue) {
            o.signIn = parseSignIn(args[++i]);
            if (!o.signIn) {
                if (error) *error = "unreadable --sign-in value \"" + args[i] + "\"";
                return std::nullopt;
            }
        } else {
            if (error) *error = "unknown or incomplete option \"" + a + "\"";
            return std::nullopt;
        }
    }
    return o;
}

}  // namespace kiv::client
