#pragma once

#include "client/core/SessionState.h"
#include "common/CodePage.h"
#include "common/RecordReader.h"
#include "common/Translations.h"

namespace kiv::client {

class ClientEvents;
class ClientSettings;
class Directory;
class RecordRouter;
class SoundEffects;

// Applies the "status" records the server sends to the directory, and
// tells the user when a colleague signs in or out (a balloon and a sound,
// each switched by the user's "NOTILOGIN"/"NOTILOGOUT"). GUI thread only.
class PresenceWatcher {
  public:
    struct Services {
        RecordRouter& router;
        Directory& directory;
        const SessionState& session;
        ClientSettings& settings;
        SoundEffects& sounds;
        ClientEvents& events;
        const common::Translations& texts;
        const common::CodePage& codePage;
    };

    // Registers for "status" with the router.
    explicit PresenceWatcher(Services services);

  private:
    void onStatus(const common::RawRecord& r);

    Services m_s;
};

}  // namespace kiv::client
