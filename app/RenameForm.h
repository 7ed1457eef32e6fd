// The field dialog: up to four tag fields in order, a separator and, for the
// split commands, whether lyrics files go along. It is shared by renaming from
// tags, tagging from file names and the three split commands; each prepares the
// widgets, shows the form modally and reads the flag and the fields afterwards.
// Whatever a command sets stays on the form until another command changes it.
#pragma once
#include <QDialog>
#include <QString>

#include "ui_renamefo.h"

// Set when the dialog was closed by its OK button after its check passed.
extern bool RenameAccepted;

// The choice of a field is its list's item index.
enum TFieldChoice : int { fcArtist = 0, fcAlbum = 1, fcSong = 2, fcTrack = 3, fcNone = 4 };

// Which split command prepares the dialog.
enum class TSplitDialogKind { ByArtist, ByAlbum, ByTag };

class trenamefo : public QDialog, public Ui::trenamefo {
    Q_OBJECT
public:
    explicit trenamefo(QWidget* parent = nullptr);

    // Handlers.
    void foOnShow();
    void btnRenameOnExecute();
    void btnCancelOnExecute();

    // Set-up of each command.
    // Rename from tags: choices Artist, Album, Song, None; separator "_"; the
    // lyrics widgets hidden; OK reads "Rename"; fields editable. Caption unchanged.
    void SetUpForRename();
    // Tag from file name: as for renaming, with OK reading "Tag".
    void SetUpForTagFromName();
    // The split commands: their caption; choices Artist, Album, Song, None;
    // separator "_"; the lyrics widgets shown and ticked; OK reads "Split"; the
    // fields read-only only for the split by the grid's artist column.
    void SetUpForSplit(TSplitDialogKind kind);

    // The pieces of a set-up.
    void SetChoices(int field1, int field2, int field3, int field4);
    // The read-only option of the four field lists and the separator.
    void SetFieldsReadOnly(bool readOnly);
    bool FieldsReadOnly() const;
    void SetLyricsVisible(bool visible);
    bool LyricsVisible() const;

    // Clears RenameAccepted, shows the form modally and returns RenameAccepted.
    bool Execute();

    // Read after the form has returned.
    // The field list 1..4 (null for any other number).
    TDropDownList* FieldList(int field) const;
    // The choice of field 1..4: fcArtist..fcNone; a list without a valid choice
    // answers fcNone.
    int FieldChoice(int field) const;
    QString Separator() const { return seSeparator->text(); }
    bool IncludeLyricsChecked() const { return beIncludeLyrics->isChecked(); }

    // The texts the check shows.
    static const QString DuplicateFieldText;
    static const QString SeparatorRequiredText;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CloseForm();
};

extern trenamefo* renamefo;
