#include "ui/uFind.h"

#include "frame/FailureFrame.h"
#include "run/Restore.h"
#include "ui/Dialogs.h"

#include <QDir>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <set>

namespace {

enum Column { Layers, Size, Date };

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

TFindForm::TFindForm(const QString& folder, QWidget* parent) : QWidget(parent)
{
    CreateParts();
    NameParts();
    LayOutParts();
    ConnectParts();
    FolderEdit->setText(folder);
    setWindowTitle("Find a journal");
    PatternEdit->setFocus(Qt::OtherFocusReason);
}

void TFindForm::CreateParts()
{
    FolderLabel = new QLabel("&Folder:", this);
    FolderEdit = new QLineEdit(this);
    CbBrowse = new QPushButton("&Browse...", this);
    PatternLabel = new QLabel("&Name or day:", this);
    PatternEdit = new QLineEdit(this);
    PatternEdit->setPlaceholderText("till1.log, *.log or 2026-03-14");
    CbFind = new QPushButton("F&ind", this);
    HitsLabel = new QLabel("&Hits:", this);
    HitList = new QTreeWidget(this);
    HitList->setColumnCount(3);
    HitList->setHeaderLabels({"Found in", "Size", "Date"});
    HitList->setRootIsDecorated(false);
    HitList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    HitList->header()->setStretchLastSection(false);
    HitList->header()->setSectionResizeMode(Layers, QHeaderView::Stretch);
    StatusLabel = new QLabel(this);
    StatusLabel->setWordWrap(true);
    StatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    StatusLabel->setFocusPolicy(Qt::StrongFocus);  // what could not be read, reached by Tab as well
    CbRestore = new QPushButton("&Restore to...", this);
    CbRestore->setEnabled(false);
    CbClose = new QPushButton("&Close", this);
    FolderLabel->setBuddy(FolderEdit);
    PatternLabel->setBuddy(PatternEdit);
    HitsLabel->setBuddy(HitList);
    for (QPushButton* button : {CbBrowse, CbFind, CbRestore, CbClose})
        button->setAutoDefault(true);  // Enter presses the focused button, as Space does
}

void TFindForm::NameParts()
{
    const std::pair<QWidget*, const char*> names[] = {
        {FolderEdit, "Folder"},
        {CbBrowse, "Browse for the folder"},
        {PatternEdit, "Name or day"},
        {CbFind, "Find"},
        {HitList, "Hits"},
        {StatusLabel, "Status"},
        {CbRestore, "Restore to"},
        {CbClose, "Close"},
    };
    for (const auto& [part, name] : names) {
        part->setObjectName(QString(name).remove(' '));
        part->setAccessibleName(name);
    }
    HitList->setAccessibleDescription("Each hit with the archives that hold it, its size and its date");
}

void TFindForm::LayOutParts()
{
    auto* grid = new QGridLayout(this);
    grid->addWidget(FolderLabel, 0, 0);
    grid->addWidget(FolderEdit, 0, 1);
    grid->addWidget(CbBrowse, 0, 2);
    grid->addWidget(PatternLabel, 1, 0);
    grid->addWidget(PatternEdit, 1, 1);
    grid->addWidget(CbFind, 1, 2);
    grid->addWidget(HitsLabel, 2, 0, 1, 3);
    grid->addWidget(HitList, 3, 0, 1, 3);
    grid->addWidget(StatusLabel, 4, 0, 1, 3);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(CbRestore);
    buttons->addWidget(CbClose);
    grid->addLayout(buttons, 5, 0, 1, 3);
    grid->setRowStretch(3, 1);
    setTabOrder(FolderEdit, CbBrowse);
    setTabOrder(CbBrowse, PatternEdit);
    setTabOrder(PatternEdit, CbFind);
    setTabOrder(CbFind, HitList);
    setTabOrder(HitList, StatusLabel);
    setTabOrder(StatusLabel, CbRestore);
    setTabOrder(CbRestore, CbClose);
    resize(640, 420);
}

void TFindForm::ConnectParts()
{
    connect(CbBrowse, &QPushButton::clicked, this, [this] { Guarded([this] { CbBrowseClick(); }); });
    connect(CbFind, &QPushButton::clicked, this, [this] { Guarded([this] { CbFindClick(); }); });
    connect(CbRestore, &QPushButton::clicked, this, [this] { Guarded([this] { CbRestoreClick(); }); });
    connect(CbClose, &QPushButton::clicked, this, &QWidget::close);
    for (QLineEdit* field : {FolderEdit, PatternEdit})
        connect(field, &QLineEdit::returnPressed, this, [this] { Guarded([this] { CbFindClick(); }); });
    connect(HitList, &QTreeWidget::itemActivated, this, [this] { Guarded([this] { CbRestoreClick(); }); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

// The folder dialog answers with '/' on every system; the field and the hits show the path as the
// system writes it, joined by the system's separator.
void TFindForm::CbBrowseClick()
{
    if (const auto folder = Dialogs().RunFolderDialog(this, "Folder of the archives", FolderEdit->text()))
        FolderEdit->setText(QDir::toNativeSeparators(*folder));
}

void TFindForm::CbFindClick()
{
    const QString pattern = PatternEdit->text().trimmed();
    if (pattern.isEmpty() || FolderEdit->text().isEmpty()) {
        Dialogs().Beep();
        (pattern.isEmpty() ? PatternEdit : FolderEdit)->setFocus(Qt::OtherFocusReason);
        return;
    }
    query_ = MakeQuery(pattern.toStdString());
    paths_ = {FolderEdit->text().toStdString()};
    hits_.clear();
    std::vector<std::string> damaged;
    FindVisitor visitor;
    visitor.hit = [this](const FoundEntry& hit, zip_t*, zip_uint64_t) { hits_.push_back(hit); };
    visitor.damaged = [&damaged](const std::vector<std::string>& layers, const std::string& reason) {
        damaged.push_back("cannot read " + LayerPath(layers) + ": " + reason);
    };
    if (const FindOutcome outcome = FindEntries(query_, paths_, visitor); !outcome.stopped.empty())
        damaged.push_back(StoppedLine(outcome.stopped));
    ShowHits(damaged);
}

void TFindForm::ShowHits(const std::vector<std::string>& damaged)
{
    HitList->clear();
    for (const FoundEntry& hit : hits_) {
        auto* item = new QTreeWidgetItem(HitList, {Text(LayerPath(hit.layers)), QString::number(hit.size), Text(HitDate(hit))});
        item->setTextAlignment(Size, Qt::AlignRight | Qt::AlignVCenter);
    }
    QString status = hits_.empty() ? "Nothing found." : QString("%1 found.").arg(hits_.size());
    for (const std::string& line : damaged)
        status += "\n" + Text(line);
    StatusLabel->setText(status);
    CbRestore->setEnabled(!hits_.empty());
    if (hits_.empty())
        return PatternEdit->setFocus(Qt::OtherFocusReason);
    HitList->setCurrentItem(HitList->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
    HitList->setFocus(Qt::OtherFocusReason);
}

void TFindForm::CbRestoreClick()
{
    if (hits_.empty())
        return;
    const auto folder = Dialogs().RunFolderDialog(this, "Restore to", FolderEdit->text());
    if (!folder)
        return;
    std::set<std::string> selected;
    for (const QTreeWidgetItem* item : HitList->selectedItems())
        selected.insert(item->text(Layers).toStdString());
    QStringList lines;
    bool failed = false;
    const auto wanted = [&selected](const FoundEntry& hit) {
        return selected.empty() || selected.contains(LayerPath(hit.layers));
    };
    const std::string target = QDir::toNativeSeparators(*folder).toStdString();  // as the report names it
    RestoreEntries(query_, paths_, target, wanted, [&](const std::string& line, bool failure) {
        lines << Text(line);
        failed = failed || failure;
    });
    if (failed)
        Dialogs().ShowError(ApplicationTitle, lines.join('\n'));
    else
        Dialogs().ShowInformation(lines.join('\n'));
}
