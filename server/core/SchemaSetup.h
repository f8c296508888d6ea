#pragma once

#include "common/Result.h"
#include "server/core/SqlConnection.h"

namespace kiv::server {

// The server's tables on one connection, in the dialect of its engine.
class SchemaSetup {
public:
    explicit SchemaSetup(const SqlConnection& connection) : m_connection(connection) {}

    // Creates T_USER, T_GROUP and T_UNDELIVEMSG when they are missing, adds
    // the column of exact bytes to a T_UNDELIVEMSG that lacks it, and the
    // indexes sign-ins and the offline store look names up by.
    common::Result<common::Ok> ensure();

private:
    const SqlConnection& m_connection;
};

}  // namespace kiv::server
