/*
 * Turns a test's named answers into what a user would do at a shown form. Each Answer function
 * queues a lambda in the seam's formAnswers. When the program runs the form, RunModal pops the
 * lambda, which checks the form's type, shows it, records the form's set-up into a Seen object,
 * fills in fields and presses a button through Leave. The Seen object is shared with the lambda,
 * so the test can read it after the triggering command returns. Any change a user could not make
 * is reported as a failure instead of being forced.
 */
#include "DialogAnswers.h"

#include "RenameForm.h"
#include "ToolsForm.h"

namespace {

// Leaves a shown form by the given way; true when the form has closed.
bool Leave(QDialog& form, QAbstractButton* ok, QAbstractButton* cancel, DialogExit exit) {
    // A click runs the dialog's own handler, so an OK whose check fails leaves the form visible,
    // and Leave then returns false.
    switch (exit) {
        case DialogExit::OK: ok->click(); break;
        case DialogExit::Cancel: cancel->click(); break;
        case DialogExit::CloseWindow: form.close(); break;
    }
    return !form.isVisible();
}

void FillFieldDialog(trenamefo& f, const FieldDialogInput& in) {
    // choices[0] belongs to lbField1, and so on up to lbField4.
    if (in.choices)
        for (int field = 1; field <= 4; ++field) {
            TDropDownList* list = f.FieldList(field);
            const int want = (*in.choices)[field - 1];
            // A list that already holds the wanted index is skipped, so a disabled list fails the
            // test only when it would actually have to change.
            if (list->ItemIndex() == want) continue;
            if (!list->isEnabled()) {
                ADD_FAILURE() << "field " << field << " is read-only; a user cannot change it";
                continue;
            }
            list->SetItemIndex(want);
        }
    if (in.separator && f.seSeparator->text() != *in.separator) {
        if (f.seSeparator->isReadOnly())
            ADD_FAILURE() << "the separator is read-only; a user cannot change it";
        else
            f.seSeparator->setText(*in.separator);
    }
    // Only a difference from the current state counts, so a hidden check box that already matches
    // passes.
    if (in.includeLyrics && f.beIncludeLyrics->isChecked() != *in.includeLyrics) {
        if (!f.LyricsVisible())
            ADD_FAILURE() << "the lyrics check box is hidden; a user cannot change it";
        else
            f.beIncludeLyrics->setChecked(*in.includeLyrics);
    }
}

}  // namespace

std::shared_ptr<FieldDialogSeen> AnswerFieldDialogSteps(TScriptedModal& modal, std::vector<FieldDialogStep> steps) {
    auto seen = std::make_shared<FieldDialogSeen>();
    // The steps are moved into the lambda, which holds the only copy until the form is run.
    modal.formAnswers.push_back([seen, steps = std::move(steps)](QDialog& form) {
        auto* f = dynamic_cast<trenamefo*>(&form);
        if (!f) {
            ADD_FAILURE() << "expected the field dialog, the program showed " << form.objectName().toStdString();
            return;
        }
        f->show();
        seen->shown = true;
        seen->caption = f->windowTitle();
        seen->okCaption = f->btnRename->text();
        // The set-up is recorded before any step changes it, so it shows what the command
        // prepared.
        for (int field = 1; field <= 4; ++field) seen->choices[field - 1] = f->FieldList(field)->ItemIndex();
        seen->separator = f->Separator();
        seen->lyricsVisible = f->LyricsVisible();
        seen->lyricsChecked = f->IncludeLyricsChecked();
        seen->fieldsReadOnly = f->FieldsReadOnly();
        // Steps run in order until one closes the form, and later steps are skipped once it does;
        // a rejected OK falls through to the next step.
        for (const FieldDialogStep& step : steps) {
            FillFieldDialog(*f, step.input);
            if (Leave(*f, f->btnRename, f->btnCancel, step.exit)) {
                // When the form closes through the window frame, closedByButton stays false.
                seen->closedByButton = step.exit != DialogExit::CloseWindow;
                return;
            }
        }
        // The form is still open after the last step, so it is closed the way the frame would
        // close it, and closedByButton stays false.
        f->close();
    });
    return seen;
}

std::shared_ptr<FieldDialogSeen> AnswerFieldDialog(TScriptedModal& modal, const FieldDialogInput& input,
                                                   DialogExit exit) {
    // A single step with the given input and exit.
    return AnswerFieldDialogSteps(modal, {{input, exit}});
}

std::shared_ptr<MassTagSeen> AnswerMassTagDialog(TScriptedModal& modal, const MassTagInput& input, DialogExit exit) {
    auto seen = std::make_shared<MassTagSeen>();
    modal.formAnswers.push_back([seen, input, exit](QDialog& form) {
        auto* f = dynamic_cast<ttoolsfo*>(&form);
        if (!f) {
            ADD_FAILURE() << "expected the mass-tag dialog, the program showed " << form.objectName().toStdString();
            return;
        }
        f->show();
        seen->shown = true;
        // The values are read before the input is applied, so Seen holds the command's pre-filled
        // values.
        seen->artist = f->seArtist->Value();
        seen->album = f->seAlbum->Value();
        seen->year = f->ieYear->Value();
        seen->genre = f->seGenre->Value();
        // Only the fields the test names are changed; the others keep the values the command put
        // there.
        if (input.artist) f->seArtist->SetValue(*input.artist);
        if (input.album) f->seAlbum->SetValue(*input.album);
        if (input.year) f->ieYear->SetValue(*input.year);
        if (input.genre) f->seGenre->SetValue(*input.genre);
        if (Leave(*f, f->btnToolsOK, f->btnToolsCancel, exit)) {
            seen->closedByButton = exit != DialogExit::CloseWindow;
            return;
        }
        f->close();
    });
    return seen;
}
