#pragma once

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <functional>

#include "client/core/ConversationInfo.h"
#include "client/core/SessionState.h"
#include "common/Bytes.h"
#include "common/CodePage.h"
#include "common/RecordReader.h"
#include "common/StringCipher.h"
#include "common/TextKeys.h"
#include "common/Translations.h"

namespace kiv::client {

class ClientEvents;
class ClientSettings;
class ContactLists;
class ConversationHandle;
class Directory;
class HistoryStore;
class RecordRouter;
class WindowRegistry;
struct HistoryRow;
struct User;

// The window title and member list of a conversation, as the directory
// names its participants: the user first, then the members. Entries the
// directory does not know get no row and add nothing to the title.
struct MemberListing {
    QString title;
    QString peerName;                // one-to-one: the peer's display name, when known
    std::vector<const User*> users;  // rows, unordered
};
MemberListing listMembers(const ConversationInfo& info, const QString& ownId, const Directory& directory,
                          const common::Translations& texts);

// A widened conversation after an invitation of `added`: with more than
// one member, a one-to-one window becomes a multi-person window with a new
// conversation id (`newId`) and no peer.
ConversationInfo invited(ConversationInfo info, const QStringList& added,
                         const std::function<QString()>& newId);

// The conversations of the client: sends what a conversation window hands
// over as "chat" and "multchat" records, and takes the ones the server
// relays to the window they belong to, creating it when there is none.
// Every message shown is also kept in the history (broadcasts are not), and
// a one-to-one message sent stamps the peer in the recent contacts.
//
// The windows themselves are made by the factory the UI registers; each
// registers itself in the WindowRegistry. GUI thread only.
class Conversations : public QObject {
    Q_OBJECT
  public:
    struct Services {
        // Writes whole records to the server (a failed write drops the connection).
        std::function<bool(const common::Bytes&)> sendRecords;
        RecordRouter& router;
        WindowRegistry& windows;
        Directory& directory;
        const SessionState& session;
        ClientSettings& settings;
        HistoryStore& history;
        ContactLists& contactLists;
        ClientEvents& events;
        const common::Translations& texts;
        const common::StringCipher& cipher;
        const common::CodePage& codePage;
    };
    // Makes a window for `info`, registered, and shown when `show`.
    using WindowFactory = std::function<ConversationHandle*(const ConversationInfo& info, bool show)>;

    // Registers for "chat" and "multchat" with the router.
    explicit Conversations(Services services, QObject* parent = nullptr);

    void setWindowFactory(WindowFactory factory) { m_factory = std::move(factory); }
    // Makes a window for `info` through the factory, shown when `show`;
    // nullptr when there is no factory or `maxWindows` are open already.
    ConversationHandle* openWindow(const ConversationInfo& info, bool show);

    // Sends the message of `window`: `wireText` is the plain wire text of its
    // send box (encrypted here when the server asks for it). Shows it in the
    // window and keeps it in the history once it was written. When the
    // client is not signed in, only a notice with the text is shown
    // (SignedOut). A message whose records could not be written (the
    // connection broke, or a member list too long for a record) is neither
    // shown nor kept: the window gets a notice that says so (Failed), and
    // the send box keeps the text.
    enum class SendResult { Sent, SignedOut, Failed };
    SendResult send(ConversationHandle& window, const QString& wireText, const MessageFormat& format);

    // The records the router hands over.
    void receiveChat(const common::RawRecord& record);
    void receiveMultChat(const common::RawRecord& record);

    // The format of the client's own lines (headers and notices): the
    // default font (keys::kFont, keys::kFontsize), blue or black.
    MessageFormat plainFormat(common::ColorValue color) const;
    // The text a pane shows for a message text: decrypted when the server
    // asks for encryption and it decrypts, otherwise as it is.
    QString shownText(const QString& text) const;
    // The notices a window shows, each after the notice icon: a message
    // that could not go out because the client is signed out, with its
    // text; and the sign-out itself.
    QString notSentNotice(const QString& text) const;
    QString signedOutNotice() const;
    QString text(common::TextKey key) const { return QString::fromStdString(m_s.texts.text(key)); }

    // The clock of the send times and history rows (tests set it).
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    // A new conversation id (tests set it).
    std::function<QString()> newConversationId;
    // At most this many conversation windows are open at once: messages that
    // would open one more (a flood of new conversations from one sender)
    // are only kept in the history.
    int maxWindows = 200;

  private:
    QString wire(const QString& plain) const;
    void showHeaderAndMessage(ConversationHandle& w, const QString& senderName, const QString& sendTime,
                              bool offline, const QString& text, const MessageFormat& format) const;
    ConversationHandle* openForMessage(const ConversationInfo& info, const QString& senderName,
                                       const QString& text);
    void keep(const HistoryRow& row);
    QDateTime timeOf(const QString& sendTime) const;

    Services m_s;
    WindowFactory m_factory;
};

}  // namespace kiv::client
