/*
 * Shows the stored message history in a table with a pane below for the chosen message, filtered
 * by correspondent, with find, clear and delete. HistoryModel asks HistoryStore for a row count
 * and then fetches rows lazily in pages of kPage, keeping at most 16 pages, and it shows a message
 * decrypted whenever the cipher accepts it. HistoryViewer maps the filter combo to a model view:
 * index 0 is all, an index above 0 is one correspondent and -1 is nothing. After a filter change,
 * a clear or a delete, it reloads and reselects a row so that showCurrent() refills the pane.
 * Store errors are shown in a box, and the view is refreshed anyway.
 */
#include "client/ui/HistoryViewer.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTextEdit>
#include <QVBoxLayout>

#include "client/ui/MessageText.h"
#include "client/ui/Prompter.h"
#include "common/EmoticonScanner.h"
#include "common/TextKeys.h"

namespace kiv::client {

namespace {

// The one format used by both the grid's time column and the time box.
QString timeText(const QDateTime& t) {
    return t.toString("yyyy-MM-dd HH:mm:ss");
}

}  // namespace

HistoryModel::HistoryModel(HistoryStore& store, const common::StringCipher& cipher,
                           const common::CodePage& codePage, const common::Translations& texts, QString ownId,
                           QObject* parent)
    : QAbstractTableModel(parent),
      m_store(store),
      m_cipher(cipher),
      m_codePage(codePage),
      m_texts(texts),
      m_ownId(std::move(ownId)) {}

void HistoryModel::setView(View view, const QString& with) {
    m_view = view;
    // The correspondent is kept only for View::With; the other views pass an empty one to the
    // store.
    m_with = view == View::With ? with : QString();
    reload();
}

void HistoryModel::reload() {
    // The reset encloses the cache clearing and the new count, so that attached views drop every
    // row and ask again; View::Nothing gives zero rows without asking the store.
    beginResetModel();
    m_pages.clear();
    m_count = m_view == View::Nothing ? 0 : m_store.count(m_ownId, m_with);
    endResetModel();
}

const std::vector<HistoryRow>& HistoryModel::page(int index) const {
    auto it = m_pages.find(index);
    if (it != m_pages.end()) return *it;
    // When 16 pages are cached the whole cache is emptied before the next page is fetched.
    if (m_pages.size() >= 16) m_pages.clear();  // only the pages around what is shown stay
    // Page `index` starts at row index*kPage of the store's order.
    return *m_pages.insert(index, m_store.rows(m_ownId, m_with, index * kPage, kPage));
}

const HistoryRow* HistoryModel::rowAt(int row) const {
    if (row < 0 || row >= m_count) return nullptr;
    const auto& p = page(row / kPage);
    // For a page size of 100, row 250 is item 50 of page 2.
    const std::size_t i = static_cast<std::size_t>(row % kPage);
    // A page shorter than the count promised yields null rather than reading past its end.
    return i < p.size() ? &p[i] : nullptr;
}

QString HistoryModel::shown(const QString& stored) const {
    // Stored cipher text is shown decrypted; anything else as stored.
    const auto plain = m_cipher.decrypt(stored.toStdString(), m_codePage);
    return plain ? QString::fromStdString(*plain) : stored;
}

QString HistoryModel::shownText(int row) const {
    const HistoryRow* r = rowAt(row);
    return r ? shown(r->message) : QString();
}

bool HistoryModel::sentByMe(const HistoryRow& row) const {
    return row.senderId.compare(m_ownId, Qt::CaseInsensitive) == 0;
}

QString HistoryModel::userTitle(const HistoryRow& row) const {
    // Own messages start with ">>" and offline ones end with "(offline)", so an own offline
    // message from "u1" shows as ">>u1(offline)".
    QString title = sentByMe(row) ? ">>" + row.senderId : row.senderId;
    if (row.offline) title += "(offline)";
    return title;
}

int HistoryModel::find(const QString& text, int from) const {
    // -1 for an empty text, View::Nothing, or a start at or past the last row; a negative start is
    // treated as 0.
    if (text.isEmpty() || m_view == View::Nothing || from >= m_count) return -1;
    // One stream from `from` on, not a query per page.
    int row = std::max(0, from);
    int found = -1;
    // The callback returns false to stop the scan and true to go on; `row` counts along, so
    // `found` is the absolute row number.
    m_store.scan(m_ownId, m_with, row, [&](const HistoryRow& r) {
        // Matches the shown (decrypted) text, case sensitive.
        if (shown(r.message).contains(text)) {
            found = row;
            return false;
        }
        ++row;
        return true;
    });
    return found;
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_count;
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole) return {};
    const HistoryRow* r = rowAt(index.row());
    if (!r) return {};
    switch (index.column()) {
        case 0:
            return userTitle(*r);
        case 1:
            return timeText(r->sendTime);
        default:
            // Only "\r\n" pairs become spaces so that each message fits one grid line; the pane
            // below shows the full text.
            return shown(r->message).replace("\r\n", " ");
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static constexpr common::TextKey headers[] = {keys::kUser, keys::kTime, keys::kMsg};
    // Sections outside 0 to 2 get an empty value.
    return section >= 0 && section < 3 ? QString::fromStdString(m_texts.text(headers[section])) : QVariant();
}

HistoryViewer::HistoryViewer(HistoryStore& store, const common::StringCipher& cipher,
                             const common::CodePage& codePage, const common::Translations& texts,
                             QString ownId, Prompter& prompter, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_store(store),
      m_texts(texts),
      m_ownId(std::move(ownId)),
      m_prompter(prompter) {
    setObjectName("HistoryViewer");
    setWindowTitle("Message History");
    // Deleted when closed, so a QPointer held to it becomes null.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(760, 520);
    const QFont font(text(keys::kFont), text(keys::kFontsize).toInt());

    userFilter = new QComboBox(this);
    userFilter->addItem(text(keys::kAll));
    userFilter->addItems(store.correspondents(m_ownId, m_ownId));
    findEdit = new QLineEdit(this);
    findButton = new QPushButton("Find(Next)", this);
    clearButton = new QPushButton("&Clear", this);
    deleteButton = new QPushButton("&Delete", this);
    auto* top = new QHBoxLayout;
    top->addWidget(userFilter, 1);
    top->addWidget(findEdit, 1);
    top->addWidget(findButton);
    top->addWidget(clearButton);
    top->addWidget(deleteButton);

    model = new HistoryModel(store, cipher, codePage, texts, m_ownId, this);
    grid = new QTableView(this);
    grid->setModel(model);
    grid->setFont(font);
    grid->horizontalHeader()->setFont(font);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->hide();
    // Rows are as tall as the grid's font plus 6 pixels.
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->setColumnWidth(0, 100);
    // The date and time in full (the grid's font decides how wide that is).
    grid->setColumnWidth(1, std::max(120, grid->fontMetrics().horizontalAdvance("0000-00-00 00:00:00") + 16));
    grid->setColumnWidth(2, 500);

    fromOrTo = new QLabel(this);
    // Plain text, so the label is never read as rich text.
    fromOrTo->setTextFormat(Qt::PlainText);
    userEdit = new QLineEdit(this);
    userEdit->setReadOnly(true);
    timeEdit = new QLineEdit(this);
    timeEdit->setReadOnly(true);
    messageView = new QTextEdit(this);
    messageView->setReadOnly(true);
    auto* who = new QHBoxLayout;
    who->addWidget(fromOrTo);
    who->addWidget(userEdit, 1);
    who->addWidget(new QLabel(text(keys::kTime), this));
    who->addWidget(timeEdit, 1);

    auto* main = new QVBoxLayout(this);
    main->addLayout(top);
    main->addWidget(grid, 3);
    main->addLayout(who);
    main->addWidget(messageView, 1);

    // activated fires only on a choice by the user, not on setCurrentIndex, so preselect() calls
    // applyFilter() itself.
    connect(userFilter, qOverload<int>(&QComboBox::activated), this, [this] { applyFilter(); });
    connect(findButton, &QPushButton::clicked, this, &HistoryViewer::findNext);
    connect(findEdit, &QLineEdit::returnPressed, this, &HistoryViewer::findNext);
    connect(clearButton, &QPushButton::clicked, this, &HistoryViewer::clearShown);
    connect(deleteButton, &QPushButton::clicked, this, &HistoryViewer::deleteCurrent);
    // The selection model exists only after setModel(), so this connection has to follow it.
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { showCurrent(); });
}

QString HistoryViewer::text(common::TextKey key) const {
    return QString::fromStdString(m_texts.text(key));
}

void HistoryViewer::preselect(const QString& userId) {
    // Rows kept since the viewer opened may name new correspondents.
    userFilter->clear();
    userFilter->addItem(text(keys::kAll));
    userFilter->addItems(m_store.correspondents(m_ownId, m_ownId));
    // An id that is not among the correspondents leaves index -1, which gives View::Nothing and an
    // empty grid; item texts are compared exactly.
    userFilter->setCurrentIndex(userId.isEmpty() ? 0 : -1);
    for (int i = 1; i < userFilter->count() && !userId.isEmpty(); ++i)
        if (userFilter->itemText(i) == userId) userFilter->setCurrentIndex(i);
    applyFilter();
}

void HistoryViewer::applyFilter() {
    const int i = userFilter->currentIndex();
    if (i == 0)
        model->setView(HistoryModel::View::All);
    else if (i > 0)
        model->setView(HistoryModel::View::With, userFilter->itemText(i));
    else
        model->setView(HistoryModel::View::Nothing);
    // The first row becomes current when there is one; showCurrent() then fills the pane, or
    // empties it when there is no row.
    if (model->rowCount() > 0) grid->setCurrentIndex(model->index(0, 0));
    showCurrent();
}

int HistoryViewer::currentRow() const {
    return grid->currentIndex().isValid() ? grid->currentIndex().row() : -1;
}

void HistoryViewer::showCurrent() {
    // Emptied first, so the pane never keeps an earlier message.
    messageView->clear();
    const HistoryRow* r = model->rowAt(currentRow());
    if (!r) {
        fromOrTo->clear();
        userEdit->clear();
        timeEdit->clear();
        return;
    }
    const bool mine = model->sentByMe(*r);
    // For an own message the other side is the receiver, shown with "TO"; otherwise the sender is
    // shown with "FROM".
    fromOrTo->setText(mine ? "TO" : "FROM");
    userEdit->setText(mine ? r->receiverId : r->senderId);
    timeEdit->setText(timeText(r->sendTime));
    QTextCharFormat format;
    format.setFont(QFont(text(keys::kFont), text(keys::kFontsize).toInt()));
    format.setForeground(Qt::black);
    QTextCursor cursor(messageView->document());
    // Picture codes in the text are limited to kMaxHistoryPictureCode.
    insertMessageText(cursor, model->shownText(currentRow()), format, common::kMaxHistoryPictureCode);
}

void HistoryViewer::findNext() {
    const QString wanted = findEdit->text();
    const int current = currentRow();
    // From the first row, unless the current one holds the text: then from the next.
    const int from =
        current >= 0 && !wanted.isEmpty() && model->shownText(current).contains(wanted) ? current + 1 : 0;
    const int found = model->find(wanted, from);
    if (found < 0) {
        m_prompter.show(this, MessageKind::Information, text(keys::kFind));
        // After the box the first row becomes current again.
        if (model->rowCount() > 0) grid->setCurrentIndex(model->index(0, 0));
        return;
    }
    grid->setCurrentIndex(model->index(found, 0));
    grid->scrollTo(model->index(found, 0));
}

void HistoryViewer::clearShown() {
    if (!m_prompter.ask(this, text(keys::kClear))) return;
    const int i = userFilter->currentIndex();
    if (i >= 0) {
        // Index 0 clears the whole history (empty correspondent) and a higher index clears one
        // correspondent; index -1 clears nothing but still refreshes.
        const auto cleared = m_store.clear(m_ownId, i == 0 ? QString() : userFilter->itemText(i));
        if (!cleared) m_prompter.show(this, MessageKind::Error, QString::fromStdString(cleared.error()));
    }
    applyFilter();
}

void HistoryViewer::deleteCurrent() {
    const HistoryRow* r = model->rowAt(currentRow());
    // Nothing happens without a current row or when the user declines.
    if (!r || !m_prompter.ask(this, text(keys::kDel))) return;
    const int row = currentRow();
    const auto removed = m_store.remove(r->id);
    if (!removed) m_prompter.show(this, MessageKind::Error, QString::fromStdString(removed.error()));
    model->reload();
    // Keeps the position: deleting the last of 10 rows (row 9) leaves 9 rows and selects row 8.
    if (model->rowCount() > 0) grid->setCurrentIndex(model->index(std::min(row, model->rowCount() - 1), 0));
    showCurrent();
}

}  // namespace kiv::client
