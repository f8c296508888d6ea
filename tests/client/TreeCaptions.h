#pragma once

// The captions a contact tree shows, for comparing with expected lists.
#include <QStringList>

#include "client/core/ContactTree.h"

namespace kiv::client {

// Captions of a node's children, in order.
inline QStringList captions(const TreeNode* node) {
    QStringList out;
    for (const auto& c : node->children) out << c->caption;
    return out;
}

// Captions of a tree's roots, in order.
inline QStringList rootCaptions(ContactTree* tree) {
    QStringList out;
    for (const auto& r : tree->roots()) out << r->caption;
    return out;
}

}  // namespace kiv::client
