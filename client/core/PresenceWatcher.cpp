/*
 * Applies each "status" record from the router to the directory, and tells the signed-in user when
 * a colleague signs in or out. onStatus decodes the record with the session's code page and looks
 * the user up by name. For anyone but oneself it compares the new presence word with the one the
 * directory still holds, then shows a balloon and plays a sound if that user's setting allows it.
 * The directory is updated last, so the comparison sees the old state.
 */
#include "client/core/PresenceWatcher.h"

#include "client/core/ClientEvents.h"
#include "client/core/ClientSettings.h"
#include "client/core/Directory.h"
#include "client/core/RecordRouter.h"
#include "client/core/SoundPlayer.h"
#include "common/SessionRecords.h"
#include "common/TextKeys.h"

namespace kiv::client {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

PresenceWatcher::PresenceWatcher(Services services) : m_s(services) {
    // The receiver captures this: the router calls back into this object for each status record.
    m_s.router.setReceiver(common::Command::Status, [this](const common::RawRecord& r) { onStatus(r); });
}

void PresenceWatcher::onStatus(const common::RawRecord& r) {
    const auto rec = common::StatusRecord::decode(r.bytes, m_s.codePage);
    if (!rec) return;
    const QString name = q(rec->userId);
    const QString word = q(rec->presence);
    const QString& ownId = m_s.session.ownId;
    // The name is matched ignoring letter case; a status for a name not in the directory changes
    // nothing.
    User* user = m_s.directory.findUser(name, Qt::CaseInsensitive);
    if (!user) return;
    // One's own presence changes are never announced, only stored.
    if (name.compare(ownId, Qt::CaseInsensitive) != 0) {
        const auto now = common::presenceFromWord(rec->presence);
        const auto before = common::presenceFromWord(user->presence.toStdString());
        // An unknown word becomes nullopt, and nullopt belongs to no set.
        const auto is = [](const std::optional<Presence>& p, std::initializer_list<Presence> set) {
            if (!p) return false;
            for (Presence s : set)
                if (*p == s) return true;
            return false;
        };
        // Examples: Invisible to Busy counts as coming online, Away to Busy counts as neither, and
        // an unknown old word to Online counts as coming online, because nullopt differs from
        // Online.
        const bool comesOnline = (now == Presence::Online && before != Presence::Online) ||
                                 (is(now, {Presence::Busy, Presence::NotAvailable, Presence::Away}) &&
                                  is(before, {Presence::Invisible, Presence::Offline}));
        const bool goesOffline =
            is(now, {Presence::Offline, Presence::Invisible}) &&
            is(before, {Presence::Online, Presence::NotAvailable, Presence::Busy, Presence::Away});
        const auto text = [this](common::TextKey key) { return q(m_s.texts.text(key)); };
        // The flags are read under the signed-in user's id; else-if gives at most one balloon and
        // sound per record.
        if (comesOnline && m_s.settings.flag(settings::kNotifySignIn, ownId)) {
            emit m_s.events.balloon("", name + text(keys::kSignin), BalloonIcon::Information, 10);
            m_s.sounds.play("Sound/Online.wav");
        } else if (goesOffline && m_s.settings.flag(settings::kNotifySignOut, ownId)) {
            emit m_s.events.balloon("", name + text(keys::kSignout), BalloonIcon::Information, 10);
            m_s.sounds.play("Sound/Offline.wav");
        }
    }
    // Runs for every known user, one's own status included.
    m_s.directory.updateUserState(*user, word, ownId);
}

}  // namespace kiv::client
