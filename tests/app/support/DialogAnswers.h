// Answers for the field dialog and the mass-tag dialog, given as a user gives
// them: the answer shows the form, fills in what the test names, and presses a
// button, so the dialog's own check runs (its message boxes are recorded by the
// scripted seam, and a rejected OK leaves the form open for the next step).
//
//   auto seen = AnswerFieldDialog(*modal, {.choices = {{fcTrack, fcSong, fcNone, fcNone}}, .separator = "-"});
//   mainfo->mnuToolsRenameFromTags->trigger();
//   EXPECT_EQ(seen->okCaption, "Rename");   // how the command set the dialog up
#pragma once
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "AppTestSupport.h"

enum class DialogExit {
    OK,          // the OK button (its check may keep the form open)
    Cancel,      // the Cancel button
    CloseWindow  // closed through the window frame
};

struct FieldDialogInput {
    std::optional<std::array<int, 4>> choices = {};  // item indexes of lbField1..lbField4
    std::optional<QString> separator = {};
    std::optional<bool> includeLyrics = {};
};

// One step of a user at the field dialog: fill in, then leave by a button.
struct FieldDialogStep {
    FieldDialogInput input = {};
    DialogExit exit = DialogExit::OK;
};

// The field dialog as it appeared (the command's set-up) and how it ended.
struct FieldDialogSeen {
    bool shown = false;
    QString caption;
    QString okCaption;
    std::array<int, 4> choices{};
    QString separator;
    bool lyricsVisible = false;
    bool lyricsChecked = false;
    bool fieldsReadOnly = false;
    // The form closed itself (an OK that passed its check, or Cancel). False when
    // it had to be closed through the window frame after the last step.
    bool closedByButton = false;
};

// Queues the answer to the next modal form, which must be the field dialog.
// Steps run until the form closes; a form still open after the last step is
// closed through the window frame. Changing a read-only field or the hidden
// lyrics check box fails the test: a user could not do that.
std::shared_ptr<FieldDialogSeen> AnswerFieldDialogSteps(TScriptedModal& modal, std::vector<FieldDialogStep> steps);
std::shared_ptr<FieldDialogSeen> AnswerFieldDialog(TScriptedModal& modal, const FieldDialogInput& input = {},
                                                   DialogExit exit = DialogExit::OK);

struct MassTagInput {
    std::optional<QString> artist = {};
    std::optional<QString> album = {};
    std::optional<int> year = {};
    std::optional<QString> genre = {};
};

// The mass-tag dialog as it appeared and how it ended.
struct MassTagSeen {
    bool shown = false;
    QString artist;
    QString album;
    int year = 0;
    QString genre;
    bool closedByButton = false;
};

// Queues the answer to the next modal form, which must be the mass-tag dialog.
std::shared_ptr<MassTagSeen> AnswerMassTagDialog(TScriptedModal& modal, const MassTagInput& input = {},
                                                 DialogExit exit = DialogExit::OK);
