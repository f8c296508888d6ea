#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "client/core/ContactTree.h"
#include "client/core/DirectoryEntries.h"
#include "common/Translations.h"

namespace kiv::client {

// The client's picture of the company directory and everybody's presence,
// shown in three trees: the department tree departmentTree, the online/offline tree
// presenceTree ("Online", "Offline") and the personal tree personalTree ("My
// Contacts", "My Department", "Recent Contacts").
//
// Captions carry counts ("Sales(1/3)", "Online(4)"); user nodes are ordered
// online first, then by caption ignoring letter case. GUI thread only.
class Directory : public QObject {
    Q_OBJECT
  public:
    explicit Directory(const common::Translations& texts, QObject* parent = nullptr);
    ~Directory() override;

    ContactTree* departmentTree() { return &m_all; }
    ContactTree* presenceTree() { return &m_active; }
    ContactTree* personalTree() { return &m_myGroup; }

    // Rebuilds everything from the directory text's lines. The own entry
    // (ownId, letter case ignored) gets no node in departmentTree and
    // presenceTree; it is returned (the last line naming it), nullopt when
    // the directory does not name ownId.
    // alwaysContacts and recentContacts: sign-in names from the contact
    // lists, in their order; names not in the directory are skipped.
    std::optional<OwnEntry> buildTrees(const QStringList& directoryLines, const QString& ownId,
                                       const QStringList& alwaysContacts, const QStringList& recentContacts);
    // Applies "name TAB presence" lines to the users they name.
    void applyOnlineList(const QStringList& onlineLines, const QString& ownId);
    // Changes between these two (they nest) are ordered and counted once,
    // at the outermost endUpdate(): a burst of presence changes costs one sort.
    void beginUpdate();
    void endUpdate();
    // Sets a user's presence and moves, re-captions, re-sorts and re-counts
    // (the last two at the end of the outermost update).
    void updateUserState(User& user, const QString& word, const QString& ownId);
    // Writes the counts into the root captions.
    void updateCounts();
    TreeNode* findOrAddDepartment(const QString& id, const QString& name);

    // The personal lists. addAlwaysContact: a node under "My Contacts"
    // (sorted) and the id appended to alwaysContacts(). addRecentContact: the
    // user as the first node under "Recent Contacts", captioned `caption`.
    // removeContactNode: a node under either group goes; for "My Contacts"
    // the first equal id leaves alwaysContacts(). Each brings the counts up
    // to date. No-ops before the first directory.
    void addAlwaysContact(User& user);
    void addRecentContact(User& user, const QString& caption);
    void removeContactNode(TreeNode* node);

    // The ordering of user nodes: true when a goes before b.
    static bool compareUserNodes(const TreeNode& a, const TreeNode& b);
    // The caption rule: Name, or Name(Presence) for "Busy", "Away", "N/A"...
    static QString userCaption(const User& user);

    // The first user whose Id equals id (exactly, or ignoring letter case).
    User* findUser(const QString& id, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    bool isFemale(const User& user) const;
    // Root pictures depend on the sign-in state.
    void setSignedIn(bool signedIn);

    const std::vector<std::unique_ptr<User>>& users() const { return m_users; }
    const std::vector<std::unique_ptr<Department>>& departments() const { return m_depts; }
    const QStringList& alwaysContacts() const { return m_alwaysContacts; }
    TreeNode* onlineNode() const { return m_onlineNode; }
    TreeNode* offlineNode() const { return m_offlineNode; }
    TreeNode* myContactsNode() const { return m_myContactsNode; }
    TreeNode* myDeptNode() const { return m_myDeptNode; }
    TreeNode* recentNode() const { return m_recentNode; }

    // Called for every presence change, after the trees (open conversation
    // windows update their member trees from it).
    std::function<void(const User&)> onUserStateChanged;

  private:
    // The children of one root by their folded sign-in name: the node that
    // stands for the name (the first added, or one put in front) and how
    // many nodes carry it. Kept by addChild/removeChild, so that a presence
    // change finds a user's nodes without walking the roots.
    struct ChildIndex {
        QHash<QString, TreeNode*> nodes;
        QHash<QString, int> counts;
    };
    TreeNode* childFor(const TreeNode* root, const User& user) const;
    TreeNode* childFor(const TreeNode* root, const QString& foldedId) const;
    TreeNode* firstUserNode(const ContactTree& tree, const User& user) const;
    TreeNode* addChild(ContactTree& tree, TreeNode* root, const QString& caption, User* user,
                       bool atFront = false);
    void removeChild(ContactTree& tree, TreeNode* node);
    int imageIndex(const TreeNode& node) const;
    QString text(common::TextKey key) const;
    void changeAll(bool begin);
    void sortAllChildren();

    const common::Translations& m_texts;
    ContactTree m_all, m_active, m_myGroup;
    std::vector<std::unique_ptr<User>> m_users;
    std::vector<std::unique_ptr<Department>> m_depts;
    QStringList m_alwaysContacts;
    TreeNode* m_onlineNode = nullptr;
    TreeNode* m_offlineNode = nullptr;
    TreeNode* m_myContactsNode = nullptr;
    TreeNode* m_myDeptNode = nullptr;
    TreeNode* m_recentNode = nullptr;
    std::unordered_map<const TreeNode*, ChildIndex> m_children;
    QHash<QString, User*> m_usersById;        // exact names
    QHash<QString, User*> m_usersByFoldedId;  // names ignoring letter case
    bool m_signedIn = false;
    int m_changeDepth = 0;
    bool m_orderDirty = false;  // a presence changed inside the current change
};

}  // namespace kiv::client
