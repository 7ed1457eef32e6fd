// Start-up and end of the application's forms.
#pragma once

// Creates the forms in their fixed order: the main window mainfo, the mass-tag
// dialog dlgTools and the field dialog renamefo (hidden). The engine must be
// initialised first.
void CreateForms();
// Frees the three forms.
void DestroyForms();
