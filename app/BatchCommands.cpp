// The commands of the Tools menu. Each runs over the listed files; they are not
// built yet and do nothing.
#include "MainForm.h"

