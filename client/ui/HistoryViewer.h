#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QWidget>
#include <vector>

#include "client/core/HistoryStore.h"
#include "common/CodePage.h"
#include "common/StringCipher.h"
#include "common/Translations.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTextEdit;

namespace kiv::client {

class Prompter;

// One recorder's history rows as a table ("User", "Date/Time", "Message"),
// in send-time order, fetched a page at a time as they are shown, so that a
// history of any length opens at once. A message stored as cipher text is
// shown decrypted when it decrypts, as stored otherwise. GUI thread only.
class HistoryModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    HistoryModel(HistoryStore& store, const common::StringCipher& cipher, const common::CodePage& codePage,
                 const common::Translations& texts, QString ownId, QObject* parent = nullptr);

    // Shows the recorder's rows (`all`), or those from or to `with`, or none.
    enum class View { All, With, Nothing };
    void setView(View view, const QString& with = {});
    void reload();

    // The row's record, and its message as shown; nullptr out of range.
    const HistoryRow* rowAt(int row) const;
    QString shownText(int row) const;
    // The column "User": ">>" and the own name for rows the user sent,
    // "(offline)" after rows that waited on the server.
    QString userTitle(const HistoryRow& row) const;
    bool sentByMe(const HistoryRow& row) const;
    // The first row from `from` on whose shown message contains `text`
    // (letter case counts), or -1.
    int find(const QString& text, int from) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    static constexpr int kPage = 256;
    const std::vector<HistoryRow>& page(int index) const;
    QString shown(const QString& stored) const;

    HistoryStore& m_store;
    const common::StringCipher& m_cipher;
    const common::CodePage& m_codePage;
    const common::Translations& m_texts;
    QString m_ownId;
    View m_view = View::Nothing;
    QString m_with;
    int m_count = 0;
    mutable QHash<int, std::vector<HistoryRow>> m_pages;  // a few pages around what is shown
};

// The window "Message History": the user filter (every correspondent of the
// signed-in user), the rows, the current message with its emoticons, find,
// clear and delete. One at most; it frees itself when closed.
class HistoryViewer : public QWidget {
    Q_OBJECT
  public:
    HistoryViewer(HistoryStore& store, const common::StringCipher& cipher, const common::CodePage& codePage,
                  const common::Translations& texts, QString ownId, Prompter& prompter,
                  QWidget* parent = nullptr);

    // Reads the filter's list of users anew, then selects `userId` in it
    // (exact), all users for an empty name, and nobody (no rows) for a user
    // with no rows; then filters.
    void preselect(const QString& userId);
    // The user whose history this viewer shows.
    const QString& ownId() const { return m_ownId; }
    void applyFilter();
    void findNext();
    void clearShown();
    void deleteCurrent();
    int currentRow() const;

    HistoryModel* model;
    QComboBox* userFilter;
    QLineEdit* findEdit;
    QPushButton* findButton;
    QPushButton* clearButton;
    QPushButton* deleteButton;
    QTableView* grid;
    QLabel* fromOrTo;
    QLineEdit* userEdit;
    QLineEdit* timeEdit;
    QTextEdit* messageView;

  private:
    void showCurrent();
    QString text(common::TextKey key) const;

    HistoryStore& m_store;
    const common::Translations& m_texts;
    QString m_ownId;
    Prompter& m_prompter;
};

}  // namespace kiv::client
