#pragma once

#include "run/Find.h"

#include <QWidget>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// The find window: a folder of archives (with its sub-folders), a name or a day to look for in them,
// through the archives stored inside archives, the hits with the layers that hold them, and "Restore
// to..." for the hits selected (all of them when none is), as --find and --restore find and restore. Everything is reached from
// the keyboard: Enter in a field finds, Escape closes.
class TFindForm : public QWidget {
    Q_OBJECT
public:
    explicit TFindForm(const QString& folder = QString(), QWidget* parent = nullptr);

    QLabel* FolderLabel = nullptr;
    QLineEdit* FolderEdit = nullptr;
    QPushButton* CbBrowse = nullptr;
    QLabel* PatternLabel = nullptr;
    QLineEdit* PatternEdit = nullptr;
    QPushButton* CbFind = nullptr;
    QLabel* HitsLabel = nullptr;
    QTreeWidget* HitList = nullptr;
    QLabel* StatusLabel = nullptr;
    QPushButton* CbRestore = nullptr;
    QPushButton* CbClose = nullptr;

public slots:
    void CbBrowseClick();
    void CbFindClick();
    void CbRestoreClick();

private:
    void CreateParts();
    void NameParts();
    void LayOutParts();
    void ConnectParts();
    void ShowHits(const std::vector<std::string>& damaged);

    FindQuery query_;
    std::vector<std::string> paths_;
    std::vector<FoundEntry> hits_;
};
