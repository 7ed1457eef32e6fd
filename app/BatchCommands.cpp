// The commands of the Tools menu. Each runs over the listed files; they are not
// built yet and do nothing.
#include "MainForm.h"

void tmainfo::mnuToolsDuplicateCheckOnExecute() {}
void tmainfo::mnuToolsRenameFromTagsOnExecute() {}
void tmainfo::mnuToolsSplitByArtistOnExecute() {}
void tmainfo::mnuToolsSplitByAlbumOnExecute() {}
void tmainfo::mnuToolsSplitByTagsOnExecute() {}
