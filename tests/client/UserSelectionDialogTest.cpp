// The user selection dialog, offscreen, over a directory built from lines.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTreeWidget>

#include "client/core/Directory.h"
#include "client/ui/UserSelectionDialog.h"

namespace kiv::client {
namespace {

// A directory line: sign-in name, display name, department id and name.
QString line(const QString& id, const QString& name, const QString& deptId, const QString& dept) {
    QStringList f(19);
    f[0] = id;
    f[1] = name;
    f[4] = deptId;
    f[5] = dept;
    f[6] = "Male";
    return f.join('\t');
}

// The tree as text: a line per department, then "  name (id) ticked?" per user.
QStringList shown(const UserSelectionDialog& d) {
    QStringList out;
    for (int i = 0; i < d.tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* root = d.tree->topLevelItem(i);
        out << root->text(0);
        for (int j = 0; j < root->childCount(); ++j)
            out << "  " + root->child(j)->text(0) + " (" +
                       root->child(j)->data(0, UserSelectionDialog::kIdRole).toString() + ")";
    }
    return out;
}

class UserSelectionDialogTest : public testing::Test {
  protected:
    UserSelectionDialogTest() : texts(common::Translations::builtIn(common::Program::Client)), dir(texts) {
        // Departments in the order of their first lines, not by name.
        dir.buildTrees({line("carl", "Carl", "7", "Sales"), line("Me", "Myself", "7", "Sales"),
                        line("ann", "Ann", "3", "Admin"), line("bob", "Bob", "7", "Sales"),
                        line("o'neil", "Pat O'Neil", "7", "Sales")},
                       "Me", {}, {});
    }
    std::unique_ptr<UserSelectionDialog> dialog(const QString& ownId = "Me",
                                                const QStringList& notOffered = {}) {
        return std::make_unique<UserSelectionDialog>(dir, texts, ownId, notOffered);
    }
    QTreeWidgetItem* root(UserSelectionDialog& d, int i) { return d.tree->topLevelItem(i); }

    common::Translations texts;
    Directory dir;
};

TEST_F(UserSelectionDialogTest, OffersEveryoneButTheOwnAndPresetNamesExactly) {
    struct Case {
        const char* ownId;
        QStringList notOffered;
        QStringList tree;
    } cases[] = {
        {"Me",
         {},
         {"Sales", "  Carl (carl)", "  Bob (bob)", "  Pat O'Neil (o'neil)", "Admin", "  Ann (ann)"}},
        // Letter case counts: "me" is somebody else, "BOB" is not bob.
        {"me",
         {"BOB"},
         {"Sales", "  Carl (carl)", "  Myself (Me)", "  Bob (bob)", "  Pat O'Neil (o'neil)", "Admin",
          "  Ann (ann)"}},
        // A department left without users stays as an empty root.
        {"Me", {"ann", "o'neil"}, {"Sales", "  Carl (carl)", "  Bob (bob)", "Admin"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ownId + (" " + k.notOffered.join(',')).toStdString());
        auto d = dialog(k.ownId, k.notOffered);
        EXPECT_EQ(shown(*d), k.tree);
        for (int i = 0; i < d->tree->topLevelItemCount(); ++i) EXPECT_TRUE(root(*d, i)->isExpanded());
    }
    auto d = dialog();
    EXPECT_EQ(d->windowTitle(), "Select User");
    EXPECT_EQ(d->okButton->text(), "&OK");
    EXPECT_EQ(d->cancelButton->text(), "&Cancel");
    EXPECT_EQ(d->tree->font().family(), "Arial");
    EXPECT_EQ(d->tree->font().pointSize(), 8);
}

TEST_F(UserSelectionDialogTest, AUserWhoseDepartmentHasNoRootIsNotOffered) {
    // The directory keeps each user's department as read; one that names no
    // department in the list gets no node.
    dir.findUser("bob")->deptId = "99";
    auto d = dialog();
    EXPECT_EQ(shown(*d),
              (QStringList{"Sales", "  Carl (carl)", "  Pat O'Neil (o'neil)", "Admin", "  Ann (ann)"}));
}

TEST_F(UserSelectionDialogTest, TickingADepartmentTicksItsUsersAndOnlyUsersAreTaken) {
    auto d = dialog("Me", {"ann"});
    QTreeWidgetItem* sales = root(*d, 0);
    QTreeWidgetItem* admin = root(*d, 1);
    sales->setCheckState(0, Qt::Checked);
    for (int j = 0; j < sales->childCount(); ++j) EXPECT_EQ(sales->child(j)->checkState(0), Qt::Checked);
    sales->child(1)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(sales->checkState(0), Qt::PartiallyChecked);
    admin->setCheckState(0, Qt::Checked);  // an empty department gives nobody
    EXPECT_TRUE(d->selectedIds().isEmpty());

    // The nodes hold their own names: the directory may change meanwhile.
    dir.buildTrees({}, "Me", {}, {});
    d->okButton->click();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->selectedIds(), (QStringList{"carl", "o'neil"}));
}

TEST_F(UserSelectionDialogTest, CancelGivesNobody) {
    auto d = dialog();
    d->show();
    for (int i = 0; i < d->tree->topLevelItemCount(); ++i) root(*d, i)->setCheckState(0, Qt::Checked);
    d->cancelButton->click();
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_TRUE(d->selectedIds().isEmpty());
}

}  // namespace
}  // namespace kiv::client
