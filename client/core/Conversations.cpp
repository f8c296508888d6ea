/*
 * Sends and receives one-to-one, multi-person and broadcast chat messages. At construction it
 * registers with the record router for Chat and MultChat records. It decodes each incoming record,
 * finds or opens the matching conversation window, shows a blue header and the message, and
 * appends rows to the message history. Outgoing messages are built into records with the window's
 * format, encrypted when the session asks, and written in one call, then shown and kept. Window
 * creation goes through a factory capped by maxWindows; history and recent-list failures are
 * logged without stopping the message.
 */
#include "client/core/Conversations.h"

#include <QDebug>

#include "client/core/ClientEvents.h"
#include "client/core/ClientSettings.h"
#include "client/core/ContactLists.h"
#include "client/core/Directory.h"
#include "client/core/HistoryStore.h"
#include "client/core/MessageTime.h"
#include "client/core/RecordRouter.h"
#include "client/core/WindowHandles.h"
#include "client/core/WindowRegistry.h"
#include "common/Bytes.h"
#include "common/Guid.h"
#include "common/MessageRecords.h"
#include "common/Record.h"
#include "common/TextKeys.h"

namespace kiv::client {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string s(const QString& text) {
    return text.toStdString();
}

// The names of a member text, in order, without empty lines.
QStringList namesOf(const QString& memberText) {
    QStringList names;
    // For example, "a\r\nb\r\n" splits into "a", "b" and "", and the trailing empty piece is
    // dropped, giving two names.
    for (const QString& line : memberText.split("\r\n"))
        if (!line.isEmpty()) names << line;
    return names;
}

template <class Record>
MessageFormat formatOf(const Record& r) {
    MessageFormat f;
    f.fontName = q(r.fontName);
    f.fontSize = r.fontSize;
    // A colour text that does not parse falls back to black rather than failing the record.
    f.color = common::colorFromText(r.fontColor).value_or(kBlack);
    f.bold = r.bold != 0;
    f.italic = r.italic != 0;
    f.underline = r.underline != 0;
    return f;
}

template <class Record>
void putFormat(Record& r, const MessageFormat& f) {
    r.fontColor = common::colorToText(f.color);
    r.fontName = s(f.fontName);
    r.fontSize = static_cast<std::int16_t>(f.fontSize);
    r.bold = f.bold ? 1 : 0;
    r.italic = f.italic ? 1 : 0;
    r.underline = f.underline ? 1 : 0;
}

}  // namespace

QString ConversationInfo::memberText() const {
    QString text;
    // Every name, the last one included, is followed by CR LF; no members gives an empty text.
    for (const QString& m : members) text += m + "\r\n";
    return text;
}

MemberListing listMembers(const ConversationInfo& info, const QString& ownId, const Directory& directory,
                          const common::Translations& texts) {
    const auto text = [&texts](common::TextKey key) { return q(texts.text(key)); };
    MemberListing out;
    const ConversationKind kind = info.kind();
    // The title starts with a word for the kind; for a one-to-one window it is replaced below once
    // the peer is found.
    out.title = text(kind == ConversationKind::Group       ? keys::kTalk1
                     : kind == ConversationKind::Broadcast ? keys::kBroadcast
                                                           : keys::kWith);
    // The own id goes first, so index 0 is the user and index 1 is the first other member; the
    // index tests below rely on this.
    QStringList working{ownId};
    working << info.members;
    for (int i = 0; i < working.size(); ++i) {
        const User* user = directory.findUser(working[i]);
        // Ids missing from the directory are skipped but still take up their index, so a group
        // title can show fewer than three names.
        if (!user) continue;
        out.users.push_back(user);
        if (kind == ConversationKind::Group) {
            // For the user plus A, B, C and D, the kTalk1 text is followed by "<own>,A,B...":
            // indexes 0 and 1 get a trailing comma, 2 gets none, 3 gets the ellipsis and later
            // ones add nothing.
            if (i <= 1)
                out.title += user->name + ",";
            else if (i == 2)
                out.title += user->name;
            else if (i == 3)
                out.title += "...";
        } else if (kind == ConversationKind::OneToOne && i == 1) {
            // Only the first other member counts as the peer of a one-to-one window, and its name
            // also fills peerName.
            out.title = text(keys::kWith) + user->name + text(keys::kTalk);
            out.peerName = user->name;
        }
    }
    return out;
}

ConversationInfo invited(ConversationInfo info, const QStringList& added,
                         const std::function<QString()>& newId) {
    info.members << added;
    // A window without a conversation id that ends up with more than one member becomes a group:
    // it gets a new id and loses its peer, so kind() now reports Group. An existing id is kept.
    if (info.members.size() > 1 && info.conversationId.isEmpty()) {
        info.conversationId = newId();
        info.peerId.clear();
        info.peerName.clear();
    }
    return info;
}

Conversations::Conversations(Services services, QObject* parent) : QObject(parent), m_s(services) {
    // The default generator yields a new GUID text; it can be reassigned after construction.
    newConversationId = [] { return q(common::newGuidText()); };
    // The receivers capture this, so they must not be called after this object is destroyed.
    m_s.router.setReceiver(common::Command::Chat, [this](const common::RawRecord& r) { receiveChat(r); });
    m_s.router.setReceiver(common::Command::MultChat,
                           [this](const common::RawRecord& r) { receiveMultChat(r); });
}

MessageFormat Conversations::plainFormat(common::ColorValue color) const {
    MessageFormat f;
    f.fontName = text(keys::kFont);
    f.fontSize = text(keys::kFontsize).toInt();
    // A missing or non-numeric size text gives 0 from toInt, which falls back to size 8.
    if (f.fontSize <= 0) f.fontSize = 8;
    f.color = color;
    return f;
}

QString Conversations::wire(const QString& plain) const {
    if (!m_s.session.encryptMessages) return plain;
    return q(m_s.cipher.encrypt(s(plain), m_s.codePage));
}

QString Conversations::shownText(const QString& text) const {
    if (!m_s.session.encryptMessages) return text;
    // A text that does not decrypt (sent before the server asked for
    // encryption, or by a faulty peer) is shown as it came.
    auto plain = m_s.cipher.decrypt(s(text), m_s.codePage);
    return plain ? q(*plain) : text;
}

QString Conversations::notSentNotice(const QString& text) const {
    // The unsent text is echoed under the notice, so the user still sees what was not delivered.
    return " /p60 " + this->text(keys::kNotlog) + "\r\n" + text + "\r\n";
}

QString Conversations::signedOutNotice() const {
    return " /p60 " + this->text(keys::kNotlog1) + "\r\n";
}

QDateTime Conversations::timeOf(const QString& sendTime) const {
    // A send time another client wrote in a form we cannot read is kept in
    // the history as the time it arrived.
    return parseSendTime(sendTime).value_or(now());
}

void Conversations::keep(const HistoryRow& row) {
    // The message was sent or shown already; a row the database refuses is
    // only missing from the history.
    auto added = m_s.history.append(row);
    if (!added) qWarning().noquote() << "The message history did not take a message:" << q(added.error());
}

void Conversations::showHeaderAndMessage(ConversationHandle& w, const QString& senderName,
                                         const QString& sendTime, bool offline, const QString& text,
                                         const MessageFormat& format) const {
    // An offline message gets the offline header time with the kOfflinemsg text, and its body is
    // drawn in plain black, ignoring the sender's format. A live message keeps the sender's
    // format.
    if (offline) {
        w.appendLine(senderName + " " + offlineHeaderTime(sendTime) + "(" + this->text(keys::kOfflinemsg) + ")",
                     plainFormat(kBlue));
        w.appendLine(shownText(text), plainFormat(kBlack));
    } else {
        w.appendLine(senderName + " " + headerTime(sendTime), plainFormat(kBlue));
        w.appendLine(shownText(text), format);
    }
}

Conversations::SendResult Conversations::send(ConversationHandle& window, const QString& wireText,
                                              const MessageFormat& format) {
    const SessionState& me = m_s.session;
    // When signed out, nothing is built or written; the window shows the notice with the text the
    // caller passed in.
    if (!me.signedIn) {
        window.appendLine(notSentNotice(wireText), plainFormat(kBlue));
        return SendResult::SignedOut;
    }
    const auto failed = [&](common::TextKey key) {
        window.appendLine(" /p60 " + text(key) + "\r\n", plainFormat(kBlue));
        return SendResult::Failed;
    };
    const ConversationInfo& info = window.info();
    // One send time is taken up front, so the record, the shown header and the history row carry
    // the same stamp.
    const QString sendTime = sendTimeText(now());
    try {
        switch (info.kind()) {
            case ConversationKind::OneToOne: {
                common::ChatRecord r;
                r.senderId = s(me.ownId);
                r.senderName = s(me.ownName);
                r.receiverId = s(info.peerId);
                r.receiverName = s(info.peerName);
                r.sendTime = s(sendTime);
                r.text = s(wire(wireText));
                putFormat(r, format);
                // Nothing is shown or kept unless the write succeeds; a refused write only adds
                // the kNotsent notice.
                if (!m_s.sendRecords(r.encode(m_s.codePage))) return failed(keys::kNotsent);
                // The window gets r.text, which is the wire text, possibly encrypted; shownText
                // decrypts it for display.
                showHeaderAndMessage(window, me.ownName, sendTime, false, q(r.text), formatOf(r));
                // History stores the wire text as it was sent, so an encrypted message stays
                // encrypted in the database.
                keep(HistoryRow{me.ownId, me.ownName, info.peerId, info.peerName, q(r.text), me.ownId,
                                timeOf(sendTime), false, 0});
                // The message went out: a list that cannot be stamped is logged, not shown.
                m_s.contactLists.touchRecent(info.peerId, info.peerName);
                break;
            }
            case ConversationKind::Group: {
                common::MultChatRecord r;
                r.conversationId = s(info.conversationId);
                r.senderId = s(me.ownId);
                r.senderName = s(me.ownName);
                r.members = s(info.memberText());
                r.sendTime = s(sendTime);
                r.text = s(wire(wireText));
                putFormat(r, format);
                if (!m_s.sendRecords(r.encode(m_s.codePage))) return failed(keys::kNotsent);
                showHeaderAndMessage(window, me.ownName, sendTime, false, q(r.text), formatOf(r));
                // There is one history row per member, each with a single space as the receiver
                // name.
                for (const QString& member : info.members)
                    keep(HistoryRow{me.ownId, me.ownName, member, " ", q(r.text), me.ownId, timeOf(sendTime),
                                    false, 0});
                break;
            }
            case ConversationKind::Broadcast: {
                // One "chat" per recipient, all in one write; shown once, kept nowhere.
                common::Bytes out;
                common::ChatRecord r;
                for (const QString& member : info.members) {
                    // The record is reset for each member so no field carries over. After the
                    // loop, r still holds the last recipient's record, which is what gets shown.
                    r = common::ChatRecord{};
                    r.senderId = s(me.ownId);
                    r.senderName = s(me.ownName);
                    r.receiverId = s(member);
                    const User* user = m_s.directory.findUser(member);
                    // A recipient missing from the directory is sent with an empty receiver name.
                    r.receiverName = user ? s(user->name) : std::string();
                    r.sendTime = s(sendTime);
                    r.text = s(wire(wireText));
                    putFormat(r, format);
                    const common::Bytes one = r.encode(m_s.codePage);
                    out.insert(out.end(), one.begin(), one.end());
                }
                if (!m_s.sendRecords(out)) return failed(keys::kNotsent);
                // With no members, r is still a default record and out is empty, so no header is
                // shown.
                if (!info.members.isEmpty())
                    showHeaderAndMessage(window, me.ownName, sendTime, false, q(r.text), formatOf(r));
                break;
            }
        }
    } catch (const common::TailTooLong&) {
        // The send box holds far less than a record's text field; what does
        // not fit is the member list of a very large multi-person chat.
        qWarning() << "A message too long for a record was not sent";
        return failed(keys::kToomanymembers);
    }
    return SendResult::Sent;
}

ConversationHandle* Conversations::openWindow(const ConversationInfo& info, bool show) {
    // With no factory, or with maxWindows windows already open, the result is null, and callers
    // must handle it.
    if (!m_factory || m_s.windows.conversations().size() >= maxWindows) return nullptr;
    return m_factory(info, show);
}

ConversationHandle* Conversations::openForMessage(const ConversationInfo& info, const QString& senderName,
                                                  const QString& text) {
    if (!m_factory) return nullptr;
    if (m_s.windows.conversations().size() >= maxWindows) {
        qWarning().noquote() << "No conversation window opened for a message from" << senderName
                             << "(too many open); it is in the history";
        return nullptr;
    }
    const QString& ownId = m_s.session.ownId;
    // The pop-up setting decides whether the new window is shown. The notify setting adds a
    // balloon with the first ten characters of the decrypted text.
    ConversationHandle* w = openWindow(info, m_s.settings.flagOrDefault(settings::kPopUpMessages, ownId));
    if (w && m_s.settings.flagOrDefault(settings::kNotifyMessages, ownId))
        emit m_s.events.balloon(senderName + this->text(keys::kSay), shownText(text).left(10) + "......",
                                BalloonIcon::Information, 10);
    return w;
}

void Conversations::receiveChat(const common::RawRecord& record) {
    const auto r = common::ChatRecord::decode(record.bytes, m_s.codePage);
    // A record that does not decode is dropped silently.
    if (!r) return;
    const SessionState& me = m_s.session;
    const QString senderId = q(r->senderId), senderName = q(r->senderName);
    const QString text = q(r->text), sendTime = q(r->sendTime);
    ConversationHandle* w = m_s.windows.findConversationByPeer(senderId);
    // An existing window with the sender as peer is reused; otherwise a new one is opened with the
    // sender as its only member.
    if (!w) {
        ConversationInfo info;
        info.peerId = senderId;
        info.peerName = senderName;
        info.members = QStringList{senderId};
        w = openForMessage(info, senderName, text);
    }
    if (w) {
        showHeaderAndMessage(*w, senderName, sendTime, r->offline != 0, text, formatOf(*r));
        w->messageArrived();
    }
    // The message is kept even when no window could be opened, so a full window cap or a missing
    // factory loses nothing from the history.
    keep(HistoryRow{senderId, senderName, me.ownId, me.ownName, text, me.ownId, timeOf(sendTime),
                    r->offline != 0, 0});
}

void Conversations::receiveMultChat(const common::RawRecord& record) {
    const auto r = common::MultChatRecord::decode(record.bytes, m_s.codePage);
    if (!r) return;
    const SessionState& me = m_s.session;
    const QString id = q(r->conversationId), senderId = q(r->senderId), senderName = q(r->senderName);
    const QString text = q(r->text), sendTime = q(r->sendTime);
    ConversationHandle* w = m_s.windows.findConversationById(id);
    // A record without a conversation id never opens a window, though it is still kept below.
    if (!w && !id.isEmpty()) {
        ConversationInfo info;
        info.conversationId = id;
        // The sender goes first and the user's own id is removed, so the members are everyone
        // else. For example, sender B with members "me\r\nC\r\n" gives B, C.
        info.members = namesOf(senderId + "\r\n" + q(r->members));
        info.members.removeAll(me.ownId);
        w = openForMessage(info, senderName, text);
    }
    if (w) {
        showHeaderAndMessage(*w, senderName, sendTime, r->offline != 0, text, formatOf(*r));
        w->messageArrived();
    }
    // A message of the user's own (another of his sign-ins) is kept once per
    // member, as when it is sent; anybody else's once, addressed to the user.
    const QDateTime when = timeOf(sendTime);
    // This own-sender check ignores letter case, while the removeAll above matches exactly.
    if (senderId.compare(me.ownId, Qt::CaseInsensitive) == 0) {
        for (const QString& member : namesOf(q(r->members)))
            keep(HistoryRow{senderId, senderName, member, " ", text, me.ownId, when, r->offline != 0, 0});
    } else {
        keep(
            HistoryRow{senderId, senderName, me.ownId, me.ownName, text, me.ownId, when, r->offline != 0, 0});
    }
}

}  // namespace kiv::client
