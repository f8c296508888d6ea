/*
 * Keeps the client's users and departments (owned by m_users and m_depts) and shows them in three
 * ContactTree views: departments, Online/Offline, and the personal groups. buildTrees() parses the
 * tab-separated directory lines and rebuilds everything; updateUserState() then moves and
 * re-captions a user's nodes as presence changes arrive. Next to the trees, m_children keeps for
 * each root an index from folded sign-in name to a representative node and a node count.
 * addChild() and removeChild() keep that index up to date, so a presence change finds a user's
 * nodes without walking each root. Every change runs between changeAll(true) and changeAll(false),
 * which nest; a presence change only sets m_orderDirty, and the sort and the count happen once,
 * when the outermost change ends.
 */
#include "client/core/Directory.h"

#include "client/core/OwnStatePictures.h"
#include "client/core/PresenceText.h"
#include "common/TextKeys.h"

namespace kiv::client {

namespace {

bool readBoolText(const QString& s) {
    const QString t = s.trimmed();
    // "1", "-1" and "true" in any letter case, after trimming, read as true; any other text, empty
    // text included, reads as false.
    return t == "1" || t == "-1" || t.compare("true", Qt::CaseInsensitive) == 0;
}

// Sign-in names compared ignoring letter case meet under this key.
QString folded(const QString& id) {
    // Case folding gives one key for names that differ only in letter case, so "ANN" and "ann"
    // share index entries.
    return id.toCaseFolded();
}

QString counted(const QString& caption, int online, int total) {
    // For example "Sales", 1 and 3 give "Sales(1/3)".
    return caption + "(" + QString::number(online) + "/" + QString::number(total) + ")";
}

}  // namespace

// Each tree asks imageIndex() for its node pictures, so the pictures follow the current presence
// and sign-in state.
Directory::Directory(const common::Translations& texts, QObject* parent)
    : QObject(parent),
      m_texts(texts),
      m_all(true, [this](const TreeNode& n) { return imageIndex(n); }),
      m_active(false, [this](const TreeNode& n) { return imageIndex(n); }),
      m_myGroup(false, [this](const TreeNode& n) { return imageIndex(n); }) {}

Directory::~Directory() = default;

QString Directory::text(common::TextKey key) const {
    return QString::fromStdString(m_texts.text(key));
}

bool Directory::isFemale(const User& user) const {
    return user.gender == text(keys::kGender);
}

int Directory::imageIndex(const TreeNode& node) const {
    if (node.isRoot()) return m_signedIn ? 10 : 11;
    if (!node.user) return -1;
    const int i = userImageIndex(node.user->presence, isFemale(*node.user));
    // A presence with no picture of its own falls back to the user's stored picture, and then to
    // the offline picture.
    if (i >= 0) return i;
    return node.user->imageIndex >= 0 ? node.user->imageIndex
                                      : userImageIndex(presenceText(Presence::Offline), isFemale(*node.user));
}

void Directory::changeAll(bool begin) {
    if (begin) {
        ++m_changeDepth;
    } else if (m_changeDepth == 1 && m_orderDirty) {
        // The outermost change ends: order and count once for everything it did.
        m_orderDirty = false;
        // Runs while the depth is still 1: updateCounts() opens its own change, which raises the
        // depth to 2 and so skips this branch; m_orderDirty is also cleared first for the same
        // reason.
        sortAllChildren();
        updateCounts();
    }
    if (!begin) --m_changeDepth;
    // Each level also calls the trees' own begin/end pair, so their nesting matches this one.
    for (ContactTree* t : {&m_all, &m_active, &m_myGroup}) begin ? t->beginChange() : t->endChange();
}

void Directory::beginUpdate() {
    changeAll(true);
}

void Directory::endUpdate() {
    changeAll(false);
}

void Directory::setSignedIn(bool signedIn) {
    m_signedIn = signedIn;
    // Refreshes every node so the root pictures are read again from m_signedIn.
    for (ContactTree* t : {&m_all, &m_active, &m_myGroup}) t->refreshAll();
}

User* Directory::findUser(const QString& id, Qt::CaseSensitivity cs) const {
    // Both maps hold the first user added for a key; a name that is not there gives nullptr.
    return cs == Qt::CaseSensitive ? m_usersById.value(id) : m_usersByFoldedId.value(folded(id));
}

TreeNode* Directory::childFor(const TreeNode* root, const QString& key) const {
    const auto it = m_children.find(root);
    if (it == m_children.end()) return nullptr;
    const auto found = it->second.nodes.constFind(key);
    return found == it->second.nodes.constEnd() ? nullptr : found.value();
}

TreeNode* Directory::childFor(const TreeNode* root, const User& user) const {
    return childFor(root, folded(user.id));
}

TreeNode* Directory::firstUserNode(const ContactTree& tree, const User& user) const {
    const QString key = folded(user.id);
    for (const auto& r : tree.roots())
        if (TreeNode* n = childFor(r.get(), key)) return n;
    return nullptr;
}

TreeNode* Directory::addChild(ContactTree& tree, TreeNode* root, const QString& caption, User* user,
                              bool atFront) {
    TreeNode* node = tree.addChild(root, caption, user, atFront);
    ChildIndex& index = m_children[root];
    const QString key = folded(user->id);
    // The first node of a name stands for it, but a node put in front takes over, since it now
    // comes first: adding the same recent contact twice gives a count of 2 and points at the newer
    // node.
    if (++index.counts[key] == 1 || atFront) index.nodes.insert(key, node);
    return node;
}

void Directory::removeChild(ContactTree& tree, TreeNode* node) {
    TreeNode* root = node->parent;
    ChildIndex& index = m_children[root];
    const QString key = folded(node->user->id);
    // When the last node of a name goes, both entries are dropped, so a later addChild starts
    // again at a count of 1.
    const int left = --index.counts[key];
    if (left <= 0) {
        index.counts.remove(key);
        index.nodes.remove(key);
    } else if (index.nodes.value(key) == node) {
        // Another node of the same name remains: the first of them stands for it.
        for (const auto& c : root->children)
            if (c.get() != node && c->user && folded(c->user->id) == key) {
                index.nodes.insert(key, c.get());
                break;
            }
    }
    // The index is updated before the node leaves the tree, while node->user can still be read.
    tree.removeNode(node);
}

bool Directory::compareUserNodes(const TreeNode& a, const TreeNode& b) {
    const bool ao = a.user && a.user->isOnline;
    const bool bo = b.user && b.user->isOnline;
    // A user who is online comes before one who is not; among equals, the captions decide,
    // ignoring letter case.
    if (ao != bo) return ao;
    return a.caption.compare(b.caption, Qt::CaseInsensitive) < 0;
}

QString Directory::userCaption(const User& user) {
    const QString& p = user.presence;
    // Online, invisible and offline users show their bare name; any other presence p turns "Ann"
    // into "Ann(p)".
    if (p == presenceText(Presence::Online) || p == presenceText(Presence::Invisible) ||
        p == presenceText(Presence::Offline))
        return user.name;
    return user.name + "(" + p + ")";
}

TreeNode* Directory::findOrAddDepartment(const QString& id, const QString& name) {
    // Departments are matched by id only, so a later line that gives the same id with another name
    // keeps the first name.
    for (const auto& d : m_depts)
        if (d->id == id) return d->node;
    auto dept = std::make_unique<Department>();
    dept->id = id;
    dept->name = name;
    dept->node = m_all.addRoot(name, NodeKind::Department, dept.get());
    TreeNode* node = dept->node;
    m_depts.push_back(std::move(dept));
    return node;
}

std::optional<OwnEntry> Directory::buildTrees(const QStringList& directoryLines, const QString& ownId,
                                              const QStringList& alwaysContacts,
                                              const QStringList& recentContacts) {
    std::optional<OwnEntry> own;
    // The rebuild runs as one change, so the trees see a single begin/end around the whole
    // rebuild.
    changeAll(true);
    m_all.clear();
    m_active.clear();
    m_myGroup.clear();
    // The node index and the user maps point into the trees and users cleared here, so they are
    // emptied together with them.
    m_children.clear();
    m_usersById.clear();
    m_usersByFoldedId.clear();
    m_users.clear();
    m_depts.clear();
    m_alwaysContacts.clear();

    m_onlineNode = m_active.addRoot(text(keys::kOnline), NodeKind::Online);
    m_offlineNode = m_active.addRoot(text(keys::kOffline), NodeKind::Offline);
    m_myContactsNode = m_myGroup.addRoot(text(keys::kMyContact), NodeKind::MyContacts);
    m_myDeptNode = m_myGroup.addRoot(text(keys::kMydept), NodeKind::MyDept);
    m_recentNode = m_myGroup.addRoot(text(keys::kRecContact), NodeKind::Recent);

    for (const QString& line : directoryLines) {
        QStringList f = line.split('\t');
        // Fields from the 19th on are joined back into the last one (fax), so a line of 21 fields
        // keeps fields 19 to 21, with their tabs, in f[18].
        if (f.size() > 19) {
            const QString rest = f.mid(18).join('\t');
            f = f.mid(0, 18);
            f << rest;
        }
        while (f.size() < 19) f << QString();
        TreeNode* deptNode = findOrAddDepartment(f[4], f[5]);
        auto u = std::make_unique<User>();
        u->id = f[0];
        u->name = f[1];
        u->firstName = f[2];
        u->lastName = f[3];
        u->deptId = f[4];
        u->deptName = f[5];
        u->gender = f[6];
        u->jobTitle = f[7];
        u->email = f[8];
        u->address = f[9];
        u->postCode = f[10];
        u->handset = f[11];
        u->phone = f[12];
        u->region = f[13];
        u->city = f[14];
        u->birthday = f[15];
        u->remark = f[16];
        u->disabled = readBoolText(f[17]);
        u->fax = f[18];
        // The own entry gets no node in the department or presence trees, but it is still kept in
        // m_users and the maps; when several lines name it, the last one sets own.
        if (u->id.compare(ownId, Qt::CaseInsensitive) != 0) {
            addChild(m_all, deptNode, u->name, u.get());
            // Every other user starts under Offline; presence arrives later through
            // applyOnlineList() or updateUserState().
            addChild(m_active, m_offlineNode, u->name, u.get());
        } else {
            own = OwnEntry{u->id, u->name, u->deptId, u->deptName};
        }
        // The first of equal names stands for them.
        if (!m_usersById.contains(u->id)) m_usersById.insert(u->id, u.get());
        const QString key = folded(u->id);
        if (!m_usersByFoldedId.contains(key)) m_usersByFoldedId.insert(key, u.get());
        m_users.push_back(std::move(u));
    }

    // The department tree keeps its nodes in caption order.
    for (const auto& root : m_all.roots())
        m_all.sortChildren(root.get(), [](const TreeNode& a, const TreeNode& b) {
            return a.caption.compare(b.caption, Qt::CaseInsensitive) < 0;
        });
    // Without an own entry, this compares against an empty id, so only a department with an empty
    // id fills My Department.
    for (const auto& root : m_all.roots()) {
        if (!root->dept || root->dept->id != (own ? own->deptId : QString())) continue;
        // Copies the own department's children into My Department; the own user is not among them.
        for (const auto& c : root->children) addChild(m_myGroup, m_myDeptNode, c->user->name, c->user);
    }
    for (const QString& id : alwaysContacts) {
        // Exact-case lookup; names the directory lacks are skipped, and a name listed twice gets
        // two nodes, with a count of 2 in the index.
        if (User* u = findUser(id)) {
            addChild(m_myGroup, m_myContactsNode, u->name, u);
            m_alwaysContacts << u->id;
        }
    }
    for (const QString& id : recentContacts) {
        if (User* u = findUser(id)) addChild(m_myGroup, m_recentNode, u->name, u);
    }
    // Pictures come from each user's presence as it stands on the freshly built users.
    for (const auto& u : m_users) u->imageIndex = userImageIndex(u->presence, isFemale(*u));
    sortAllChildren();
    updateCounts();
    changeAll(false);
    return own;
}

void Directory::addAlwaysContact(User& user) {
    // There is no My Contacts node before the first buildTrees().
    if (!m_myContactsNode) return;
    changeAll(true);
    addChild(m_myGroup, m_myContactsNode, user.name, &user);
    m_alwaysContacts << user.id;
    // Only My Contacts is sorted here; Recent keeps insertion order, newest first.
    m_myGroup.sortChildren(m_myContactsNode, &Directory::compareUserNodes);
    updateCounts();
    changeAll(false);
}

void Directory::addRecentContact(User& user, const QString& caption) {
    if (!m_recentNode) return;
    changeAll(true);
    addChild(m_myGroup, m_recentNode, caption, &user, true);
    updateCounts();
    changeAll(false);
}

void Directory::removeContactNode(TreeNode* node) {
    if (!node || !node->parent || !node->user) return;
    // Only nodes directly under My Contacts or Recent can be removed; any other node is ignored.
    if (node->parent != m_myContactsNode && node->parent != m_recentNode) return;
    changeAll(true);
    // removeOne drops only the first equal id, matching a single removed node.
    if (node->parent == m_myContactsNode) m_alwaysContacts.removeOne(node->user->id);
    removeChild(m_myGroup, node);
    updateCounts();
    changeAll(false);
}

void Directory::applyOnlineList(const QStringList& onlineLines, const QString& ownId) {
    changeAll(true);
    for (const QString& line : onlineLines) {
        const qsizetype tab = line.indexOf('\t');
        const QString name = (tab < 0 ? line : line.left(tab)).trimmed();
        // A line without a tab gives an empty presence word.
        const QString word = tab < 0 ? QString() : line.mid(tab + 1);
        for (const auto& u : m_users) {
            // Linear search over the users, comparing trimmed ids ignoring letter case; only the
            // first match is updated.
            if (u->id.trimmed().compare(name, Qt::CaseInsensitive) == 0) {
                updateUserState(*u, word, ownId);
                break;
            }
        }
    }
    changeAll(false);
}

void Directory::sortAllChildren() {
    for (ContactTree* t : {&m_all, &m_active, &m_myGroup})
        for (const auto& r : t->roots()) t->sortChildren(r.get(), &Directory::compareUserNodes);
}

void Directory::updateUserState(User& user, const QString& word, const QString& ownId) {
    if (!m_onlineNode) return;  // no directory yet
    changeAll(true);
    user.presence = word;
    // The own user is never given a node under Online.
    const bool own = user.id.compare(ownId, Qt::CaseInsensitive) == 0;
    if (isOnlineWord(word)) {
        user.isOnline = true;
        if (TreeNode* off = childFor(m_offlineNode, user)) removeChild(m_active, off);
        // A user who is already online only gets a new caption, for example when the presence goes
        // from Online to Busy.
        if (TreeNode* on = childFor(m_onlineNode, user))
            m_active.setCaption(on, userCaption(user));
        else if (!own)
            addChild(m_active, m_onlineNode, user.name, &user);
    } else {
        user.isOnline = false;
        if (TreeNode* on = childFor(m_onlineNode, user)) removeChild(m_active, on);
        if (!childFor(m_offlineNode, user)) addChild(m_active, m_offlineNode, user.name, &user);
    }
    const int image = userImageIndex(word, isFemale(user));
    // A word with no picture (a negative index) leaves the previous picture in place.
    if (image >= 0) user.imageIndex = image;
    // Only the first node of the user in each tree is re-captioned.
    if (TreeNode* n = firstUserNode(m_all, user)) m_all.setCaption(n, userCaption(user));
    if (TreeNode* n = firstUserNode(m_myGroup, user)) m_myGroup.setCaption(n, userCaption(user));
    m_orderDirty = true;  // ordered and counted when the outermost change ends
    // The callback runs after the trees are updated but still inside the change, before any
    // deferred sort.
    if (onUserStateChanged) onUserStateChanged(user);
    changeAll(false);
}

void Directory::updateCounts() {
    if (!m_onlineNode) return;
    changeAll(true);
    // Returns the number of children and writes how many of them are online through `online`.
    const auto count = [](const TreeNode* root, int* online) {
        *online = 0;
        for (const auto& c : root->children)
            if (c->user && c->user->isOnline) ++*online;
        return static_cast<int>(root->children.size());
    };
    int online = 0;
    for (const auto& r : m_all.roots()) {
        const int total = count(r.get(), &online);
        m_all.setCaption(r.get(), counted(r->dept ? r->dept->name : QString(), online, total));
    }
    m_all.sortRoots();
    const std::pair<TreeNode*, common::TextKey> groups[] = {
        {m_myContactsNode, keys::kMyContact}, {m_myDeptNode, keys::kMydept}, {m_recentNode, keys::kRecContact}};
    for (const auto& [node, key] : groups) {
        const int total = count(node, &online);
        m_myGroup.setCaption(node, counted(text(key), online, total));
    }
    // Presence roots show only their child count, for example "Online(4)".
    m_active.setCaption(m_onlineNode,
                        text(keys::kOnline) + "(" + QString::number(m_onlineNode->children.size()) + ")");
    m_active.setCaption(m_offlineNode,
                        text(keys::kOffline) + "(" + QString::number(m_offlineNode->children.size()) + ")");
    changeAll(false);
}

}  // namespace kiv::client
