#pragma once

#include <QString>

namespace kiv::client {

struct TreeNode;

// One entry of the company directory, built from a line of the directory
// text. Owned by Directory::Users; tree nodes point at it.
struct TUser {
    QString Id;    // sign-in name
    QString Name;  // display name, the caption of the user's nodes
    QString FirstName, LastName;
    QString DeptId, DeptName;
    QString Presence = "Offline";
    int IsOnline = 0;  // 1 for "Online", "Busy", "Away", "N/A"
    QString Gender, JobTitle, EMail, Address, PostCode, HandSet, Phone, Region, City, BirthDay, Remark;
    bool Disabled = false;
    QString Fax;
    int ImageIndex = -1;  // last picture shown; kept for presence words without one
};

// One department of the directory, with its root node in the department tree.
struct TDept {
    QString Id;
    QString Name;              // from the first directory line that named the id
    TreeNode* Node = nullptr;  // its root in the department tree
};

}  // namespace kiv::client
