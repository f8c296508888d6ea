#include "client/core/Directory.h"

#include "client/core/OwnStatePictures.h"

namespace kiv::client {

namespace {

bool readBoolText(const QString& s) {
    const QString t = s.trimmed();
    return t == "1" || t == "-1" || t.compare("true", Qt::CaseInsensitive) == 0;
}

// Children of `root` that belong to `user` (Id compared ignoring letter case).
TreeNode* childFor(TreeNode* root, const TUser& user) {
    if (!root) return nullptr;
    for (const auto& c : root->children)
        if (c->user && c->user->Id.compare(user.Id, Qt::CaseInsensitive) == 0) return c.get();
    return nullptr;
}

// The first level-1 node of a tree that belongs to `user`.
TreeNode* firstUserNode(ContactTree& tree, const TUser& user) {
    for (const auto& r : tree.roots())
        if (TreeNode* n = childFor(r.get(), user)) return n;
    return nullptr;
}

QString counted(const QString& caption, int online, int total) {
    return caption + "(" + QString::number(online) + "/" + QString::number(total) + ")";
}

}  // namespace

Directory::Directory(const common::Translations& texts, QObject* parent)
    : QObject(parent),
      m_texts(texts),
      m_all(true, [this](const TreeNode& n) { return imageIndex(n); }),
      m_active(false, [this](const TreeNode& n) { return imageIndex(n); }),
      m_myGroup(false, [this](const TreeNode& n) { return imageIndex(n); }) {}

Directory::~Directory() = default;

QString Directory::text(const char* key) const {
    return QString::fromStdString(m_texts.text(key));
}

bool Directory::IsFemale(const TUser& user) const {
    return user.Gender == text("s_gender");
}

int Directory::imageIndex(const TreeNode& node) const {
    if (node.isRoot()) return m_signedIn ? 10 : 11;
    if (!node.user) return -1;
    const int i = userImageIndex(node.user->Presence, IsFemale(*node.user));
    if (i >= 0) return i;
    return node.user->ImageIndex >= 0 ? node.user->ImageIndex
                                      : userImageIndex("Offline", IsFemale(*node.user));
}

void Directory::changeAll(bool begin) {
    for (ContactTree* t : {&m_all, &m_active, &m_myGroup}) begin ? t->beginChange() : t->endChange();
}

void Directory::SetSignedIn(bool signedIn) {
    m_signedIn = signedIn;
    for (ContactTree* t : {&m_all, &m_active, &m_myGroup}) t->refreshAll();
}

TUser* Directory::FindUser(const QString& id, Qt::CaseSensitivity cs) const {
    for (const auto& u : m_users)
        if (u->Id.compare(id, cs) == 0) return u.get();
    return nullptr;
}

bool Directory::CompareUserNodes(const TreeNode& a, const TreeNode& b) {
    const int ao = a.user ? a.user->IsOnline : 0;
    const int bo = b.user ? b.user->IsOnline : 0;
    if (ao != bo) return ao == 1;
    return a.caption.compare(b.caption, Qt::CaseInsensitive) < 0;
}

QString Directory::UserCaption(const TUser& user) {
    const QString& p = user.Presence;
    if (p == "Online" || p == "Invisible" || p == "Offline") return user.Name;
    return user.Name + "(" + p + ")";
}

TreeNode* Directory::FindOrAddDept(const QString& id, const QString& name) {
    for (const auto& d : m_depts)
        if (d->Id == id) return d->Node;
    auto dept = std::make_unique<TDept>();
    dept->Id = id;
    dept->Name = name;
    dept->Node = m_all.addRoot(name, NodeKind::Department, dept.get());
    TreeNode* node = dept->Node;
    m_depts.push_back(std::move(dept));
    return node;
}

void Directory::BuildTrees(const QStringList& directoryLines, SessionState& session,
                           const QStringList& alwaysContacts, const QStringList& recentContacts) {
    changeAll(true);
    m_all.clear();
    m_active.clear();
    m_myGroup.clear();
    m_users.clear();
    m_depts.clear();
    m_alwaysContacts.clear();

    m_onlineNode = m_active.addRoot(text("s_online"), NodeKind::Online);
    m_offlineNode = m_active.addRoot(text("s_offline"), NodeKind::Offline);
    m_myContactsNode = m_myGroup.addRoot(text("s_myContact"), NodeKind::MyContacts);
    m_myDeptNode = m_myGroup.addRoot(text("s_mydept"), NodeKind::MyDept);
    m_recentNode = m_myGroup.addRoot(text("s_recContact"), NodeKind::Recent);

    for (const QString& line : directoryLines) {
        QStringList f = line.split('\t');
        if (f.size() > 19) {
            const QString rest = f.mid(18).join('\t');
            f = f.mid(0, 18);
            f << rest;
        }
        while (f.size() < 19) f << QString();
        TreeNode* deptNode = FindOrAddDept(f[4], f[5]);
        auto u = std::make_unique<TUser>();
        u->Id = f[0];
        u->Name = f[1];
        u->FirstName = f[2];
        u->LastName = f[3];
        u->DeptId = f[4];
        u->DeptName = f[5];
        u->Gender = f[6];
        u->JobTitle = f[7];
        u->EMail = f[8];
        u->Address = f[9];
        u->PostCode = f[10];
        u->HandSet = f[11];
        u->Phone = f[12];
        u->Region = f[13];
        u->City = f[14];
        u->BirthDay = f[15];
        u->Remark = f[16];
        u->Disabled = readBoolText(f[17]);
        u->Fax = f[18];
        if (u->Id.compare(session.OwnId, Qt::CaseInsensitive) != 0) {
            m_all.addChild(deptNode, u->Name, u.get());
            m_active.addChild(m_offlineNode, u->Name, u.get());
        } else {
            session.OwnDeptId = u->DeptId;
            session.OwnDeptName = u->DeptName;
            session.OwnId = u->Id;
            session.OwnName = u->Name;
        }
        m_users.push_back(std::move(u));
    }

    // The department tree keeps its nodes in caption order.
    for (const auto& root : m_all.roots())
        m_all.sortChildren(root.get(), [](const TreeNode& a, const TreeNode& b) {
            return a.caption.compare(b.caption, Qt::CaseInsensitive) < 0;
        });
    for (const auto& root : m_all.roots()) {
        if (!root->dept || root->dept->Id != session.OwnDeptId) continue;
        for (const auto& c : root->children) m_myGroup.addChild(m_myDeptNode, c->user->Name, c->user);
    }
    for (const QString& id : alwaysContacts) {
        if (TUser* u = FindUser(id)) {
            m_myGroup.addChild(m_myContactsNode, u->Name, u);
            m_alwaysContacts << u->Id;
        }
    }
    for (const QString& id : recentContacts) {
        if (TUser* u = FindUser(id)) m_myGroup.addChild(m_recentNode, u->Name, u);
    }
    for (const auto& u : m_users) u->ImageIndex = userImageIndex(u->Presence, IsFemale(*u));
    sortAllChildren();
    UpdateCounts();
    changeAll(false);
}

void Directory::ApplyOnlineList(const QStringList& onlineLines, const QString& ownId) {
    changeAll(true);
    for (const QString& line : onlineLines) {
        const qsizetype tab = line.indexOf('\t');
        const QString name = (tab < 0 ? line : line.left(tab)).trimmed();
        const QString word = tab < 0 ? QString() : line.mid(tab + 1);
        for (const auto& u : m_users) {
            if (u->Id.trimmed().compare(name, Qt::CaseInsensitive) == 0) {
                UpdateUserState(*u, word, ownId);
                break;
            }
        }
    }
    changeAll(false);
}

void Directory::sortAllChildren() {
    for (ContactTree* t : {&m_all, &m_active, &m_myGroup})
        for (const auto& r : t->roots()) t->sortChildren(r.get(), &Directory::CompareUserNodes);
}

void Directory::UpdateUserState(TUser& user, const QString& word, const QString& ownId) {
    if (!m_onlineNode) return;  // no directory yet
    changeAll(true);
    user.Presence = word;
    const bool own = user.Id.compare(ownId, Qt::CaseInsensitive) == 0;
    if (isOnlineWord(word)) {
        user.IsOnline = 1;
        if (TreeNode* off = childFor(m_offlineNode, user)) m_active.removeNode(off);
        if (TreeNode* on = childFor(m_onlineNode, user))
            m_active.setCaption(on, UserCaption(user));
        else if (!own)
            m_active.addChild(m_onlineNode, user.Name, &user);
    } else {
        user.IsOnline = 0;
        if (TreeNode* on = childFor(m_onlineNode, user)) m_active.removeNode(on);
        if (!childFor(m_offlineNode, user)) m_active.addChild(m_offlineNode, user.Name, &user);
    }
    const int image = userImageIndex(word, IsFemale(user));
    if (image >= 0) user.ImageIndex = image;
    if (TreeNode* n = firstUserNode(m_all, user)) m_all.setCaption(n, UserCaption(user));
    if (TreeNode* n = firstUserNode(m_myGroup, user)) m_myGroup.setCaption(n, UserCaption(user));
    sortAllChildren();
    if (onUserStateChanged) onUserStateChanged(user);
    UpdateCounts();
    changeAll(false);
}

void Directory::UpdateCounts() {
    if (!m_onlineNode) return;
    changeAll(true);
    const auto count = [](const TreeNode* root, int* online) {
        *online = 0;
        for (const auto& c : root->children)
            if (c->user && c->user->IsOnline == 1) ++*online;
        return static_cast<int>(root->children.size());
    };
    int online = 0;
    for (const auto& r : m_all.roots()) {
        const int total = count(r.get(), &online);
        m_all.setCaption(r.get(), counted(r->dept ? r->dept->Name : QString(), online, total));
    }
    m_all.sortRoots();
    const std::pair<TreeNode*, const char*> groups[] = {
        {m_myContactsNode, "s_myContact"}, {m_myDeptNode, "s_mydept"}, {m_recentNode, "s_recContact"}};
    for (const auto& [node, key] : groups) {
        const int total = count(node, &online);
        m_myGroup.setCaption(node, counted(text(key), online, total));
    }
    m_active.setCaption(m_onlineNode,
                        text("s_online") + "(" + QString::number(m_onlineNode->children.size()) + ")");
    m_active.setCaption(m_offlineNode,
                        text("s_offline") + "(" + QString::number(m_offlineNode->children.size()) + ")");
    changeAll(false);
}

}  // namespace kiv::client
