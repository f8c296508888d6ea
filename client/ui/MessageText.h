#pragma once

#include <QString>

class QTextCharFormat;
class QTextCursor;
class QTextDocument;

namespace kiv::client {

// Message texts between a rich-text control and the wire. On the wire a
// message is plain text: its line breaks are CR LF and each emoticon stands
// where it was as "/p" and its number in two digits ("/p00".."/p59"); other
// pictures do not travel. Our emoticons are recognised by the image name
// they carry in the document, never by their pixels.

// The image name of emoticon `code` in a document ("kiv-emoticon:NN").
QString emoticonImageName(int code);
// The emoticon a document image name stands for, or -1.
int emoticonCodeOf(const QString& imageName);

// The wire text of a document: its text, paragraph and line breaks as
// CR LF, each of our emoticons 0..59 as its code, any other picture left out.
QString wireText(const QTextDocument& document);

// Puts emoticon `code` (0..60) at the cursor; the picture is registered in
// the cursor's document under its image name.
void insertEmoticon(QTextCursor& cursor, int code);

// Writes a received or stored text at the cursor in `format`: each "/p" with
// two digits forming a number from 0 to maxCode becomes that picture, any
// other "/p" stays text.
void insertMessageText(QTextCursor& cursor, const QString& text, const QTextCharFormat& format, int maxCode);

}  // namespace kiv::client
