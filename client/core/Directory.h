#pragma once

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "client/core/ContactTree.h"
#include "client/core/SessionState.h"
#include "client/core/TUser.h"
#include "common/Translations.h"

namespace kiv::client {

// The client's picture of the company directory and everybody's presence,
// shown in three trees: the department tree tvAll, the online/offline tree
// tvActive ("Online", "Offline") and the personal tree tvMyGroup ("My
// Contacts", "My Department", "Recent Contacts").
//
// Captions carry counts ("Sales(1/3)", "Online(4)"); user nodes are ordered
// online first, then by caption ignoring letter case. GUI thread only.
class Directory : public QObject {
    Q_OBJECT
  public:
    explicit Directory(const common::Translations& texts, QObject* parent = nullptr);
    ~Directory() override;

    ContactTree* tvAll() { return &m_all; }
    ContactTree* tvActive() { return &m_active; }
    ContactTree* tvMyGroup() { return &m_myGroup; }

    // Rebuilds everything from the directory text's lines. The own entry
    // (OwnId, letter case ignored) gets no node in tvAll and tvActive and
    // sets OwnId (directory's case), OwnName, OwnDeptId, OwnDeptName.
    // alwaysContacts and recentContacts: sign-in names from the contact
    // lists, in their order; names not in the directory are skipped.
    void BuildTrees(const QStringList& directoryLines, SessionState& session,
                    const QStringList& alwaysContacts, const QStringList& recentContacts);
    // Applies "name TAB presence" lines to the users they name.
    void ApplyOnlineList(const QStringList& onlineLines, const QString& ownId);
    // Sets a user's presence and moves, re-captions, re-sorts and re-counts.
    void UpdateUserState(TUser& user, const QString& word, const QString& ownId);
    // Writes the counts into the root captions.
    void UpdateCounts();
    TreeNode* FindOrAddDept(const QString& id, const QString& name);

    // The ordering of user nodes: true when a goes before b.
    static bool CompareUserNodes(const TreeNode& a, const TreeNode& b);
    // The caption rule: Name, or Name(Presence) for "Busy", "Away", "N/A"...
    static QString UserCaption(const TUser& user);

    // The first user whose Id equals id (exactly, or ignoring letter case).
    TUser* FindUser(const QString& id, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    bool IsFemale(const TUser& user) const;
    // Root pictures depend on the sign-in state.
    void SetSignedIn(bool signedIn);

    const std::vector<std::unique_ptr<TUser>>& Users() const { return m_users; }
    const std::vector<std::unique_ptr<TDept>>& Depts() const { return m_depts; }
    const QStringList& AlwaysContacts() const { return m_alwaysContacts; }
    TreeNode* OnlineNode() const { return m_onlineNode; }
    TreeNode* OfflineNode() const { return m_offlineNode; }
    TreeNode* MyContactsNode() const { return m_myContactsNode; }
    TreeNode* MyDeptNode() const { return m_myDeptNode; }
    TreeNode* RecentNode() const { return m_recentNode; }

    // Called for every presence change, after the trees (open conversation
    // windows update their member trees from it).
    std::function<void(const TUser&)> onUserStateChanged;

  private:
    int imageIndex(const TreeNode& node) const;
    QString text(const char* key) const;
    void changeAll(bool begin);
    void sortAllChildren();

    const common::Translations& m_texts;
    ContactTree m_all, m_active, m_myGroup;
    std::vector<std::unique_ptr<TUser>> m_users;
    std::vector<std::unique_ptr<TDept>> m_depts;
    QStringList m_alwaysContacts;
    TreeNode* m_onlineNode = nullptr;
    TreeNode* m_offlineNode = nullptr;
    TreeNode* m_myContactsNode = nullptr;
    TreeNode* m_myDeptNode = nullptr;
    TreeNode* m_recentNode = nullptr;
    bool m_signedIn = false;
};

}  // namespace kiv::client
