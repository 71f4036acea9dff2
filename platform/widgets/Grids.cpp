#include "Grids.h"

#include <climits>

#include <QAbstractButton>
#include <QShortcut>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>

#include "ClipboardText.h"
#include "Controls.h"
#include "QtText.h"

// The data rows and columns of the table; row 0 and column 0 go to the headers.
class TStringGrid::Model : public QAbstractTableModel {
public:
    Model(TStringGrid& grid) : QAbstractTableModel(&grid), grid_(grid), shownRows_(grid.table_->RowCount()) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : DataRows(shownRows_);
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : grid_.table_->ColCount() - 1;
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
        return Text(index.column() + 1, index.row() + 1);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
        if (role != Qt::DisplayRole) return {};
        return orientation == Qt::Horizontal ? Text(section + 1, 0) : Text(0, section + 1);
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = QAbstractTableModel::flags(index);
        if (index.isValid() && (grid_.options_ & goEditing)) f |= Qt::ItemIsEditable;
        return f;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (role != Qt::EditRole || !index.isValid()) return false;
        const auto text = ToAnsi(value.toString());
        if (!text) return false;
        const auto write = [&] { grid_.table_->SetCells(index.column() + 1, index.row() + 1, *text); };
        if (grid_.OnCellEdit) grid_.OnCellEdit(index.column() + 1, index.row() + 1, write);
        else write();
        grid_.Refresh();
        return true;
    }

    QVariant Text(int col, int row) const {
        const CellTable& t = *grid_.table_;
        if (row >= t.RowCount() || col >= t.ColCount()) return QString();
        return ToQString(t.CellView(col, row));
    }

    // Brings the view's idea of the row count up to the table's, then
    // announces the changed rows in one signal.
    void Sync() {
        CellTable& t = *grid_.table_;
        const CellTable::Changes changes = t.TakeChanges();
        const int now = t.RowCount();
        if (now > shownRows_) {
            beginInsertRows({}, DataRows(shownRows_), DataRows(now) - 1);
            shownRows_ = now;
            endInsertRows();
        } else if (now < shownRows_) {
            beginRemoveRows({}, DataRows(now), DataRows(shownRows_) - 1);
            shownRows_ = now;
            endRemoveRows();
        }
        if (changes.firstRow < 0) return;
        if (changes.firstRow == 0) emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
        const int first = std::max(changes.firstRow, 1) - 1;
        const int last = std::min(changes.lastRow, now - 1) - 1;
        if (first <= last) {
            emit dataChanged(index(first, 0), index(last, columnCount() - 1), {Qt::DisplayRole, Qt::EditRole});
            // Only the rows on screen: the row header's sections keep a fixed
            // size, and the header visits every section it is told of, a
            // million after a command that changed every row.
            const int top = std::max(grid_.verticalHeader()->logicalIndexAt(0), 0);
            int bottom = grid_.verticalHeader()->logicalIndexAt(grid_.verticalHeader()->viewport()->height() - 1);
            if (bottom < 0) bottom = rowCount() - 1;
            if (std::max(first, top) <= std::min(last, bottom))
                emit headerDataChanged(Qt::Vertical, std::max(first, top), std::min(last, bottom));
        }
    }

    void ResetAll() {
        beginResetModel();
        grid_.table_->TakeChanges();
        shownRows_ = grid_.table_->RowCount();
        endResetModel();
    }

private:
    static int DataRows(int rows) { return std::max(rows - 1, 0); }

    TStringGrid& grid_;
    int shownRows_;
};

namespace {

class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Cells are drawn directly, clipped to the cell as the program's tables
    // always were: the style's item drawing lays out and elides every text
    // and made up most of the cost of a repaint.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : option.state & QStyle::State_Active   ? QPalette::Active
                                                                                    : QPalette::Inactive;
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
        painter->save();
        painter->setClipRect(option.rect);
        painter->setFont(option.font);
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(option.rect.adjusted(3, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        if (option.state & QStyle::State_HasFocus) {
            // The current cell carries a dotted frame, in the colour of its text.
            painter->setPen(QPen(painter->pen().color(), 1, Qt::DotLine));
            painter->drawRect(option.rect.adjusted(1, 1, -2, -2));
        }
        painter->restore();
    }

    // A plain line edit that keeps to its cell. Qt's own editor widens with
    // its text over the cells to its right, and a double-click on such a cell
    // that comes before the Return ending the edit (Qt ends it through a
    // queued call) would land in the editor instead of the cell.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        auto* line = new QLineEdit(parent);
        line->setFrame(false);
        HoldOnlyCp1251(*line);
        return line;
    }
};

// Draws the text of cell (0, 0) on the view's corner, where the two headers meet.
class CornerPainter : public QObject {
public:
    CornerPainter(TStringGrid& grid) : QObject(&grid), grid_(grid) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        auto* corner = static_cast<QWidget*>(watched);
        QPainter painter(corner);
        QStyleOptionHeader option;
        option.initFrom(corner);
        // The corner button itself is always disabled; its heading is drawn
        // like the others, as the grid is.
        if (grid_.isEnabled()) {
            option.state |= QStyle::State_Enabled;
            option.palette.setCurrentColorGroup(QPalette::Active);
        }
        option.rect = corner->rect();
        option.position = QStyleOptionHeader::OnlyOneSection;
        option.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        option.text = grid_.RowCount() > 0 ? ToQString(grid_.Table().CellView(0, 0)) : QString();
        corner->style()->drawControl(QStyle::CE_Header, &option, &painter, corner);
        return true;
    }

private:
    TStringGrid& grid_;
};

}  // namespace

TStringGrid::TStringGrid(QWidget* parent) : QTableView(parent) {
    setItemDelegate(new CellDelegate(this));
    setCornerButtonEnabled(false);
    if (auto* corner = findChild<QAbstractButton*>()) corner->installEventFilter(new CornerPainter(*this));
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setMinimumSectionSize(8);
    verticalHeader()->setSectionsClickable(false);
    verticalHeader()->setHighlightSections(false);
    // A fixed row height keeps a million rows as cheap to lay out as ten.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(24);
    verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setWordWrap(false);
    setSelectionBehavior(SelectItems);
    NewTable(5, 5);
    SetOptions(kDefaultGridOptions);
    AddBlockKeys();
}

TStringGrid::~TStringGrid() {
    // An editor left open would write into the model while the view is torn down.
    if (state() == EditingState) {
        if (QWidget* editor = indexWidget(currentIndex())) closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    table_->SetChangeListener(nullptr);
}

void TStringGrid::NewTable(int colCount, int rowCount) {
    table_ = std::make_unique<CellTable>(colCount, rowCount);
    table_->SetChangeListener([this] { QMetaObject::invokeMethod(this, [this] { Refresh(); }, Qt::QueuedConnection); });
    if (!model_) {
        model_ = new Model(*this);
        setModel(model_);
        // The column headings highlight nothing, yet a header that shares the
        // view's selection asks at every paint whether each column is wholly
        // selected: a walk down all its rows once they all are (Ctrl+A).
        horizontalHeader()->setSelectionModel(new QItemSelectionModel(model_, this));
    } else {
        model_->ResetAll();
    }
    for (int c = 1; c < colCount; ++c) setColumnWidth(c - 1, defaultColWidth_);
    verticalHeader()->setFixedWidth(defaultColWidth_);
    if (model_->rowCount() > 0) setCurrentIndex(model_->index(0, 0));
}

int TStringGrid::Row() const {
    const QModelIndex current = currentIndex();
    if (current.isValid()) return current.row() + 1;
    return RowCount() > 1 ? 1 : 0;
}

void TStringGrid::SetColCount(int colCount) { NewTable(colCount, RowCount()); }

void TStringGrid::SetOptions(TGridOptions options) {
    options_ = options;
    setShowGrid(options & (goVertLine | goHorzLine));
    setSelectionMode(options & goRangeSelect ? ContiguousSelection : SingleSelection);
    setEditTriggers(options & goEditing ? AnyKeyPressed | DoubleClicked | EditKeyPressed : NoEditTriggers);
    horizontalHeader()->setSectionResizeMode(options & goColSizing ? QHeaderView::Interactive : QHeaderView::Fixed);
}

void TStringGrid::SetDefaultColWidth(int width) {
    defaultColWidth_ = width;
    for (int c = 1; c < ColCount(); ++c) setColumnWidth(c - 1, width);
    verticalHeader()->setFixedWidth(width);
}

void TStringGrid::SetColWidths(std::initializer_list<int> widths) {
    int c = 0;
    for (int w : widths) {
        if (c == 0) verticalHeader()->setFixedWidth(w);
        else setColumnWidth(c - 1, w);
        ++c;
    }
}

int TStringGrid::ColWidths(int col) const {
    return col == 0 ? verticalHeader()->width() : columnWidth(col - 1);
}

void TStringGrid::SetScrollBars(TScrollStyle style) {
    setHorizontalScrollBarPolicy(style == ssHorizontal || style == ssBoth ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(style == ssVertical || style == ssBoth ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void TStringGrid::CommitEdit() {
    if (state() != EditingState) return;
    if (QWidget* editor = indexWidget(currentIndex())) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void TStringGrid::Refresh() {
    model_->Sync();
    if (!currentIndex().isValid() && model_->rowCount() > 0) setCurrentIndex(model_->index(0, 0));
    if (auto* corner = findChild<QAbstractButton*>()) {
        // A screen reader reads cell (0, 0) from the corner's name.
        corner->setAccessibleName(RowCount() > 0 ? ToQString(table_->CellView(0, 0)) : QString());
        corner->update();
    }
}

// ---- Blocks and the history

void TStringGrid::AddBlockKeys() {
    const auto onKeys = [this](QList<QKeySequence> keys, std::function<void()> action) {
        auto* shortcut = new QShortcut(this);
        shortcut->setKeys(keys);
        // Only while the grid itself has the focus: not in its cell editor.
        shortcut->setContext(Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, std::move(action));
    };
    onKeys(QKeySequence::keyBindings(QKeySequence::Copy), [this] { RunCommand([this] { CopySelection(); }); });
    onKeys(QKeySequence::keyBindings(QKeySequence::Paste), [this] {
        if (OnPaste) OnPaste();
    });
    onKeys({QKeySequence(Qt::CTRL | Qt::Key_Z)}, [this] {
        if (OnUndo) OnUndo();
    });
    onKeys({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}, [this] {
        if (OnRedo) OnRedo();
    });
    onKeys(QKeySequence::keyBindings(QKeySequence::SelectAll), [this] { selectAll(); });
}

int TStringGrid::Col() const {
    const QModelIndex current = currentIndex();
    if (current.isValid()) return current.column() + 1;
    return ColCount() > 1 ? 1 : 0;
}

void TStringGrid::SetCurrentCell(int col, int row) {
    Refresh();
    const QModelIndex index = model_->index(std::clamp(row, 1, std::max(RowCount() - 1, 1)) - 1,
                                            std::clamp(col, 1, std::max(ColCount() - 1, 1)) - 1);
    if (index.isValid()) setCurrentIndex(index);
}

CellBlock TStringGrid::SelectedBlock() const {
    const QItemSelection selection = selectionModel()->selection();
    if (selection.isEmpty()) {
        const int row = Row();
        const int col = Col();
        if (row < 1 || col < 1 || row >= RowCount()) return {};
        return {col, row, col, row};
    }
    CellBlock block{INT_MAX, INT_MAX, -1, -1};
    for (const QItemSelectionRange& range : selection) {
        block.firstCol = std::min(block.firstCol, range.left() + 1);
        block.firstRow = std::min(block.firstRow, range.top() + 1);
        block.lastCol = std::max(block.lastCol, range.right() + 1);
        block.lastRow = std::max(block.lastRow, range.bottom() + 1);
    }
    return block;
}

void TStringGrid::CopySelection() const {
    const CellBlock block = SelectedBlock();
    if (block.lastRow < block.firstRow || block.lastCol < block.firstCol) return;
    CopyBlock(*table_, block);
}
