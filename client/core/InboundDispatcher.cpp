#include "client/core/InboundDispatcher.h"

#include "client/core/TdmMain.h"
#include "common/SessionRecords.h"

namespace kiv::client {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

InboundDispatcher::InboundDispatcher(TdmMain& dm) : m_dm(dm) {}

void InboundDispatcher::SetReceiver(common::Command command, Receiver receiver) {
    m_receivers[command] = std::move(receiver);
}

void InboundDispatcher::Reset() {
    m_reader = common::RecordReader(common::Side::Client);
}

void InboundDispatcher::ReadAvailable() {
    if (m_busy) return;  // the running pass picks the new bytes up
    m_busy = true;
    while (m_dm.tcp().isEstablished() && m_dm.tcp().hasPendingBytes()) {
        const QByteArray chunk = m_dm.tcp().readAll();
        common::ByteView input(reinterpret_cast<const std::uint8_t*>(chunk.constData()),
                               static_cast<std::size_t>(chunk.size()));
        common::RawRecord record;
        bool stop = false;
        while (!stop) {
            switch (m_reader.read(input, record)) {
                case common::RecordReader::Status::Record:
                    Handle(record);
                    record = common::RawRecord{};
                    // A handler may have ended the connection: the rest is dropped.
                    if (!m_dm.tcp().isEstablished()) stop = true;
                    break;
                case common::RecordReader::Status::NeedMore:
                    stop = true;
                    break;
                case common::RecordReader::Status::Error:
                    // The stream is out of step: treat it as a broken connection.
                    m_busy = false;
                    Reset();
                    m_dm.DropConnection();
                    return;
            }
        }
    }
    m_busy = false;
}

void InboundDispatcher::Handle(const common::RawRecord& r) {
    if (!r.info) return;  // an unknown word: its header is all there was
    switch (r.info->id) {
        case common::Command::SucLog:
            onSucLog(r);
            return;
        case common::Command::FailLog:
            onFailLog(r);
            return;
        case common::Command::Status:
            onStatus(r);
            return;
        case common::Command::ChgPass:
            onChgPass(r);
            return;
        case common::Command::ChgInfo:
            onChgInfo(r);
            return;
        case common::Command::KikOut:
            onKikOut(r);
            return;
        default:
            break;
    }
    const auto it = m_receivers.find(r.info->id);
    if (it != m_receivers.end() && it->second) it->second(r);
}

void InboundDispatcher::onSucLog(const common::RawRecord& r) {
    emit m_dm.loginButtonChanged(m_dm.Text("s_log"), true);
    const auto rec = common::SucLogRecord::decode(r.bytes, m_dm.codePage());
    if (!rec || m_dm.SignedIn) return;
    if (!rec->directoryText.empty()) {
        const QString lastUser = m_dm.ReadSetting("", "USERID", "");
        if (m_dm.ReadSetting(lastUser, "MINRUN", "0") == "1") emit m_dm.hideMainWindowRequested();
        const ServerEndpoint& ep = m_dm.tcp().endpoint();
        m_dm.WriteSetting("", "SERVER", ep.host);
        m_dm.WriteSetting("", "PORT", QString::number(ep.port));
        m_dm.WriteSetting("", "USERID", m_dm.OwnId);
        m_dm.OwnName = q(rec->displayName);
        m_directoryLines = splitLines(q(rec->directoryText));
        m_dm.directory().BuildTrees(m_directoryLines, m_dm, m_dm.LoadContacts("always", 0),
                                    m_dm.LoadContacts("recent", 20));
    }
    m_dm.ServerTcpPort = rec->tcpPort;
    m_dm.ServerFtpPort = rec->ftpPort;
    m_dm.ServerUdpPort = rec->udpPort;
    m_dm.Rights = q(rec->rights);
    m_dm.EncryptMessages = rec->encryptMessages != 0;
    m_dm.FileLimitMB = rec->fileLimitMB;
    m_dm.FileLimitOn = rec->fileLimitMB != 0;
    m_dm.ProbeServers(q(rec->serverAddresses));
    m_onlineLines = splitLines(q(rec->onlineListText));
    m_dm.directory().ApplyOnlineList(m_onlineLines, m_dm.OwnId);
    m_dm.SetSignedIn(true);
}

void InboundDispatcher::onFailLog(const common::RawRecord& r) {
    emit m_dm.loginButtonChanged(m_dm.Text("s_log"), true);
    m_dm.SetSignedIn(false);
    const auto rec = common::FailLogRecord::decode(r.bytes, m_dm.codePage());
    if (rec && (rec->reason == "invalid username" || rec->reason == "invalid password"))
        emit m_dm.messageBox(MessageKind::Error, m_dm.Text("s_wronguser"));
}

void InboundDispatcher::onStatus(const common::RawRecord& r) {
    const auto rec = common::StatusRecord::decode(r.bytes, m_dm.codePage());
    if (!rec) return;
    const QString name = q(rec->userId);
    const QString word = q(rec->presence);
    Directory& dir = m_dm.directory();
    TUser* user = dir.FindUser(name, Qt::CaseInsensitive);
    if (!user) return;
    if (name.compare(m_dm.OwnId, Qt::CaseInsensitive) != 0) {
        const QString& current = user->Presence;
        const bool comesOnline = (word == "Online" && current != "Online") ||
                                 ((word == "Busy" || word == "N/A" || word == "Away") &&
                                  (current == "Invisible" || current == "Offline"));
        const bool goesOffline =
            (word == "Offline" || word == "Invisible") &&
            (current == "Online" || current == "N/A" || current == "Busy" || current == "Away");
        if (comesOnline && m_dm.ReadSetting(m_dm.OwnId, "NOTILOGIN", "1") == "1") {
            emit m_dm.balloon("", name + m_dm.Text("s_signin"), BalloonIcon::Information, 10);
            m_dm.PlaySoundFile("Sound/Online.wav");
        } else if (goesOffline && m_dm.ReadSetting(m_dm.OwnId, "NOTILOGOUT", "1") == "1") {
            emit m_dm.balloon("", name + m_dm.Text("s_signout"), BalloonIcon::Information, 10);
            m_dm.PlaySoundFile("Sound/Offline.wav");
        }
    }
    dir.UpdateUserState(*user, word, m_dm.OwnId);
}

void InboundDispatcher::onChgPass(const common::RawRecord& r) {
    const auto rec = common::ChgPassRecord::decode(r.bytes, m_dm.codePage());
    if (!rec || q(rec->userId) != m_dm.OwnId) return;
    emit m_dm.messageBox(MessageKind::Information, m_dm.Text("s_ChgPassWD"));
    m_dm.OwnPassword = q(rec->newPassword);
}

void InboundDispatcher::onChgInfo(const common::RawRecord& r) {
    const auto rec = common::ChgInfoRecord::decode(r.bytes, m_dm.codePage());
    if (!rec || q(rec->userId) != m_dm.OwnId) return;
    emit m_dm.messageBox(MessageKind::Information, m_dm.Text("s_ChgDetails"));
    if (TUser* own = m_dm.directory().FindUser(m_dm.OwnId)) {
        own->FirstName = q(rec->firstName);
        own->LastName = q(rec->lastName);
        own->Gender = q(rec->gender);
        own->JobTitle = q(rec->jobTitle);
        own->EMail = q(rec->email);
        own->Address = q(rec->address);
        own->PostCode = q(rec->postCode);
        own->HandSet = q(rec->handSet);
        own->Phone = q(rec->phone);
        own->Region = q(rec->state);
        own->City = q(rec->city);
        own->BirthDay = q(rec->birthday);
        own->Remark = q(rec->remark);
        own->Fax = q(rec->fax);
    }
    const bool chinese = m_dm.Texts().language() == common::Language::SimplifiedChinese;
    m_dm.OwnName = chinese ? q(rec->firstName) : m_dm.OwnId;
    m_dm.SetOwnState(m_dm.OwnState);
}

void InboundDispatcher::onKikOut(const common::RawRecord& r) {
    const auto rec = common::KikOutRecord::decode(r.bytes, m_dm.codePage());
    const QString reason = rec ? q(rec->reason) : QString();
    m_dm.DropConnection();
    if (reason != "faillog") emit m_dm.balloon(m_dm.Text("s_disconnect"), reason, BalloonIcon::Warning, 30);
    m_dm.NoReconnect = true;
    emit m_dm.pageRequested(1);
}

}  // namespace kiv::client
