/*
 * Builds a ServerDatabase and opens its connection, returning the opening error instead of the
 * object when that fails.
 */
#include "server/core/ServerDatabase.h"

namespace kiv::server {

common::Result<std::unique_ptr<ServerDatabase>> ServerDatabase::open(const DbConfig& config, const std::string& name,
                                                                     const common::CodePage& cp) {
    // Plain new because the constructor is private; on failure the unique_ptr frees the object.
    std::unique_ptr<ServerDatabase> self(new ServerDatabase(name, cp));
    auto opened = self->m_connection.open(config);
    if (!opened) return common::Error{opened.error()};
    return self;
}

}  // namespace kiv::server
