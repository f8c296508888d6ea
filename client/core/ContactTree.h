#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace kiv::client {

struct User;
struct Department;
enum class NodeKind { Department, Online, Offline, MyContacts, MyDept, Recent, User };

// A node of a contact tree.
struct TreeNode {
    QString caption;
    NodeKind kind = NodeKind::User;
    User* user = nullptr;        // user nodes
    Department* dept = nullptr;  // department roots of the department tree
    TreeNode* parent = nullptr;  // nullptr for roots
    std::vector<std::unique_ptr<TreeNode>> children;
    bool isRoot() const { return parent == nullptr; }
};

// One of the contact trees as an item model: root nodes (departments,
// "Online"/"Offline", the personal groups) with user nodes under them.
// Views show the caption and ask ImageIndexRole for the picture.
//
// Every change goes between beginChange() and endChange() (they nest); the
// outermost pair tells views that the layout changed, keeping their
// selection and expansion on nodes that still exist. GUI thread only.
class ContactTree : public QAbstractItemModel {
    Q_OBJECT
  public:
    enum Role { ImageIndexRole = Qt::UserRole + 1, UserIdRole, NodeKindRole };
    using Node = TreeNode;

    // sortRoots: keep the roots in caption order (letter case ignored);
    // otherwise in the order they were added. imageIndex gives a node's picture.
    ContactTree(bool sortRoots, std::function<int(const Node&)> imageIndex, QObject* parent = nullptr);
    ~ContactTree() override;

    void beginChange();
    void endChange();

    // The mutations below must run inside beginChange()/endChange().
    void clear();
    Node* addRoot(const QString& caption, NodeKind kind, Department* dept = nullptr);
    Node* addChild(Node* root, const QString& caption, User* user, bool atFront = false);
    void removeNode(Node* node);
    void setCaption(Node* node, const QString& caption);
    // Stable sort of a root's children; `less` says whether a goes before b.
    void sortChildren(Node* root, const std::function<bool(const Node&, const Node&)>& less);
    // Re-sorts the roots by caption when the tree keeps them sorted.
    void sortRoots();

    const std::vector<std::unique_ptr<Node>>& roots() const { return m_roots; }
    Node* nodeAt(const QModelIndex& index) const;
    QModelIndex indexOf(const Node* node) const;
    // Every node of the tree, depth first, roots before their children.
    std::vector<Node*> allNodes() const;
    // Asks views to redraw every node (pictures depend on state outside the tree).
    void refreshAll();

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    int rowOf(const Node* node) const;
    std::vector<std::unique_ptr<Node>>& siblings(Node* node);

    bool m_sortRoots;
    std::function<int(const Node&)> m_imageIndex;
    std::vector<std::unique_ptr<Node>> m_roots;
    int m_depth = 0;
    QModelIndexList m_persistentBefore;
    std::vector<const Node*> m_persistentNodes;
    std::vector<std::unique_ptr<Node>> m_removed;  // freed at the end of the change
};

}  // namespace kiv::client
