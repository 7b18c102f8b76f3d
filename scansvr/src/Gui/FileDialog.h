// The receiver's own modal dialog for choosing a file to open, a file name to save under, or a folder.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;

class FileDialog : public QDialog {
    Q_OBJECT
public:
    enum Mode { OpenMode = 0, SaveMode = 1, FolderMode = 2 };

    // A top-level modal window whatever the parent; starts in the last folder used (else home).
    explicit FileDialog(QWidget* parent = nullptr);

    // Mode 0 open, 1 save (the name field gets name), 2 folder; multi lets several files be selected.
    void setMode(int mode, bool multi, const QString& name);
    void setTitle(const QString& title);
    // Type entries "description(*.ext)" separated by ";;"; the first one is chosen.
    void setFilter(const QString& filter);
    // Lists the current folder and runs the dialog; 1 when accepted, 0 otherwise.
    int show();
    // The accepted path.
    void selectfile(QString& path) const;
    // Appends the accepted paths (the files of a multi-selection) and forgets them.
    void selectfiles(QStringList& files);
    // Extension of the chosen type, upper case without the dot ("PDF").
    QString getSufix() const { return m_strSuffix; }

    // Whether a file name holds none of the characters \ / : * ? " < > |.
    static bool IsLegalName(const QString& name);

    // What the dialog shows, for its users' checks.
    QString currentDir() const { return m_strCurrentDir; }

private slots:
    void OnCancelBtn();
    void OnOKBtn();
    void OnBackBtn();
    void OnNextBtn();
    void OnUpBtn();
    void PathListItemChanged();
    void ListItemChanged();
    void ListItemDoubleClicked(QListWidgetItem* pItem);
    void OnFileTypeChanged(int current);
    void OnFilePathChanged(int current);
    void AddCurrentToPath(const QString& dirPath);
    void OnFileNameChanged(const QString& text);

private:
    // Indices of the places box and of m_places.
    enum Place { PlaceHome = 0, PlaceComputer = 1, PlaceRoot = 2, PlaceDocuments = 3, PlaceRecent = 4 };

    static QString GetFormat(const QString& filter);
    static QString GetRPath(const QString& path);
    void GetUpFolder(const QString& path);
    bool IsExistPath(const QString& path, int& index) const;
    QString GetLastDir();
    QString GetNextDir();
    void AddActionString(const QString& path);
    bool IsValidFileName(const QString& name) const;
    void RefreshFileName();
    void Refresh();

    // The four fixed places, then, when there is a recent folder, its heading and its item.
    void fillPlaces();
    // The listed file of that name whose extension is the chosen type, else "".
    QString listedFile(const QString& name) const;
    // Accepts path as the choice.
    void acceptPaths(const QStringList& paths);
    // Shows a listed name or a path in the name field, readably; OK takes the choice itself while the field holds
    // what was shown.
    void showChoice(const QString& choice);

    QLabel* m_pLookInLabel;
    QComboBox* m_pPathCombo;
    QToolButton* m_pBackBtn;
    QToolButton* m_pUpBtn;
    QToolButton* m_pNextBtn;
    QListWidget* m_pPlaceList;
    QListWidget* m_pFileList;
    QLabel* m_pFileNameLabel;
    QLineEdit* m_pFileNameEdit;
    QLabel* m_pFileTypeLabel;
    QComboBox* m_pFileTypeCombo;
    QPushButton* m_pOKBtn;
    QPushButton* m_pCancelBtn;
    QString m_strSelectFile;
    // The name or path last put into the name field by the dialog, and the text shown for it there.
    QString m_strChoice;
    QString m_strShownChoice;
    QString m_strCurrentDir;
    QString m_strUpFolder;
    QStringList m_listFolders;
    QStringList m_listFiles;
    QString m_strSuffix;
    QStringList m_listFilters;
    QString m_places[5];
    QString m_strRecentName;
    QStringList m_listHistory;
    int m_nHistoryIndex = -1;
    // Folder left by the first back since the last navigation: where forward ends.
    QString m_strNewest;
    bool m_bReady = false;
    int m_nMode = OpenMode;
    bool m_bMulti = false;
    QStringList m_listSelected;
    QLabel* m_pHintLabel;
};
