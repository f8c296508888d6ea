/*
 * Holds a contact tree as node vectors owned through unique_ptr and exposes it to Qt views; each
 * index's internal pointer is the node itself. Mutations change the vectors directly and emit no
 * row signals. Instead, beginChange and endChange bracket them as one layout change: they record
 * which node each persistent index pointed at and remap it afterwards. Removed nodes are parked in
 * m_removed until the outermost endChange, so pointers taken during the change stay valid.
 */
#include "client/core/ContactTree.h"

#include <algorithm>
#include <unordered_set>

#include "client/core/DirectoryEntries.h"

namespace kiv::client {

ContactTree::ContactTree(bool sortRoots, std::function<int(const Node&)> imageIndex, QObject* parent)
    : QAbstractItemModel(parent), m_sortRoots(sortRoots), m_imageIndex(std::move(imageIndex)) {}

ContactTree::~ContactTree() = default;

void ContactTree::beginChange() {
    // Only the outermost call signals and takes the snapshot. The node pointers are captured now
    // because rows may shift before endChange.
    if (m_depth++ > 0) return;
    emit layoutAboutToBeChanged();
    m_persistentBefore = persistentIndexList();
    m_persistentNodes.clear();
    for (const QModelIndex& i : m_persistentBefore) m_persistentNodes.push_back(nodeAt(i));
}

void ContactTree::endChange() {
    if (--m_depth > 0) return;
    // The whole subtree of every removed node is collected, so a persistent index on a child of a
    // removed root also becomes invalid, not only one on the root itself.
    std::unordered_set<const Node*> gone;
    std::function<void(const Node*)> collect = [&](const Node* n) {
        gone.insert(n);
        for (const auto& c : n->children) collect(c.get());
    };
    for (const auto& n : m_removed) collect(n.get());
    QModelIndexList after;
    // Surviving nodes get a fresh index at their current row. Null or removed nodes map to an
    // invalid index, so views drop them.
    for (const Node* n : m_persistentNodes) after << (n && !gone.count(n) ? indexOf(n) : QModelIndex());
    changePersistentIndexList(m_persistentBefore, after);
    m_persistentBefore.clear();
    m_persistentNodes.clear();
    emit layoutChanged();
    // The parked nodes are freed only after layoutChanged, once no persistent index can point into
    // them.
    m_removed.clear();
}

void ContactTree::clear() {
    // Roots move to m_removed rather than being destroyed, so they live until the change ends.
    for (auto& r : m_roots) m_removed.push_back(std::move(r));
    m_roots.clear();
}

ContactTree::Node* ContactTree::addRoot(const QString& caption, NodeKind kind, Department* dept) {
    auto n = std::make_unique<Node>();
    n->caption = caption;
    n->kind = kind;
    n->dept = dept;
    Node* raw = n.get();
    m_roots.push_back(std::move(n));
    // A new root can land at any row once sorted, so callers keep the returned pointer rather than
    // a row.
    sortRoots();
    return raw;
}

ContactTree::Node* ContactTree::addChild(Node* root, const QString& caption, User* user, bool atFront) {
    auto n = std::make_unique<Node>();
    n->caption = caption;
    n->kind = NodeKind::User;
    n->user = user;
    n->parent = root;
    Node* raw = n.get();
    // atFront puts the node at row 0, above its existing siblings.
    if (atFront)
        root->children.insert(root->children.begin(), std::move(n));
    else
        root->children.push_back(std::move(n));
    return raw;
}

std::vector<std::unique_ptr<ContactTree::Node>>& ContactTree::siblings(Node* node) {
    return node->parent ? node->parent->children : m_roots;
}

void ContactTree::removeNode(Node* node) {
    auto& list = siblings(node);
    auto it = std::find_if(list.begin(), list.end(), [node](const auto& p) { return p.get() == node; });
    if (it == list.end()) return;
    m_removed.push_back(std::move(*it));
    list.erase(it);
}

void ContactTree::setCaption(Node* node, const QString& caption) {
    node->caption = caption;
}

void ContactTree::sortChildren(Node* root, const std::function<bool(const Node&, const Node&)>& less) {
    std::stable_sort(root->children.begin(), root->children.end(),
                     [&](const auto& a, const auto& b) { return less(*a, *b); });
}

void ContactTree::sortRoots() {
    if (!m_sortRoots) return;
    std::stable_sort(m_roots.begin(), m_roots.end(), [](const auto& a, const auto& b) {
        return a->caption.compare(b->caption, Qt::CaseInsensitive) < 0;
    });
}

ContactTree::Node* ContactTree::nodeAt(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
}

int ContactTree::rowOf(const Node* node) const {
    const auto& list = node->parent ? node->parent->children : m_roots;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == node) return static_cast<int>(i);
    // -1 means the node is no longer in its parent's list (or among the roots), so indexOf returns
    // an invalid index.
    return -1;
}

QModelIndex ContactTree::indexOf(const Node* node) const {
    if (!node) return {};
    const int row = rowOf(node);
    return row < 0 ? QModelIndex() : createIndex(row, 0, const_cast<Node*>(node));
}

std::vector<ContactTree::Node*> ContactTree::allNodes() const {
    std::vector<Node*> out;
    // Only roots and their direct children are listed; deeper nodes are not visited.
    for (const auto& r : m_roots) {
        out.push_back(r.get());
        for (const auto& c : r->children) out.push_back(c.get());
    }
    return out;
}

void ContactTree::refreshAll() {
    // When not nested, an empty begin/end pair emits layoutAboutToBeChanged and layoutChanged with
    // every persistent index mapped to itself, which makes views ask for data again.
    beginChange();
    endChange();
}

QModelIndex ContactTree::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    const Node* p = nodeAt(parent);
    const auto& list = p ? p->children : m_roots;
    if (row >= static_cast<int>(list.size())) return {};
    return createIndex(row, 0, list[static_cast<std::size_t>(row)].get());
}

QModelIndex ContactTree::parent(const QModelIndex& child) const {
    const Node* n = nodeAt(child);
    return n && n->parent ? indexOf(n->parent) : QModelIndex();
}

int ContactTree::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    const Node* p = nodeAt(parent);
    return static_cast<int>(p ? p->children.size() : m_roots.size());
}

int ContactTree::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant ContactTree::data(const QModelIndex& index, int role) const {
    const Node* n = nodeAt(index);
    if (!n) return {};
    switch (role) {
        case Qt::DisplayRole:
            return n->caption;
        case ImageIndexRole:
            return m_imageIndex ? m_imageIndex(*n) : -1;
        case NodeKindRole:
            return static_cast<int>(n->kind);
        case UserIdRole:
            return n->user ? n->user->id : QString();
        default:
            return {};
    }
}

Qt::ItemFlags ContactTree::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace kiv::client
