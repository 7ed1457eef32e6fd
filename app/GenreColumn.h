// The genre text of a file's genre frame for the file list.
#pragma once
#include <QString>

class TBaseFrame;

// Each genre entry as content, "/", refinement and a blank, joined; built as
// 8-bit text in the system code page. Raises when the frame is not a genre frame.
QString GenreColumnText(TBaseFrame* frame);
