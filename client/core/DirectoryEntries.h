#pragma once

#include <QString>

namespace kiv::client {

struct TreeNode;

// One entry of the company directory, built from a line of the directory
// text. Owned by Directory::users(); tree nodes point at it.
struct User {
    QString id;    // sign-in name
    QString name;  // display name, the caption of the user's nodes
    QString firstName, lastName;
    QString deptId, deptName;
    QString presence = "Offline";  // the last presence word received, as received
    bool isOnline = false;         // presence is "Online", "Busy", "Away" or "N/A"
    QString gender, jobTitle, email, address, postCode, handset, phone, region, city, birthday, remark;
    bool disabled = false;
    QString fax;
    int imageIndex = -1;  // last picture shown; kept for presence words without one
};

// One department of the directory, with its root node in the department tree.
struct Department {
    QString id;
    QString name;              // from the first directory line that named the id
    TreeNode* node = nullptr;  // its root in the department tree
};

// The own entry of the directory, as the last line that named it gives it.
struct OwnEntry {
    QString id;  // in the directory's letter case
    QString name;
    QString deptId, deptName;
};

}  // namespace kiv::client
