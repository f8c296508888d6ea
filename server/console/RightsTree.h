#pragma once

#include <QTreeWidget>

#include <string>

#include "common/Translations.h"

namespace kiv::server {

// The rights check tree `ctRight`: eight checkable items, one per position of
// a rights string ("1" granted).
class RightsTree : public QTreeWidget {
    Q_OBJECT
public:
    RightsTree(const common::Translations& texts, QWidget* parent = nullptr);

    // Checks item i when character i of `rights` is "1".
    void setRights(const std::string& rights);
    // "1" or "0" for each item, eight characters.
    std::string rights() const;
};

}  // namespace kiv::server
