/*
 * Moves message text between a QTextDocument and its wire string. Emoticons live in the document
 * as images whose names are built by emoticonImageName and read back by emoticonCodeOf.
 * insertEmoticon and insertMessageText put them into the document, and wireText turns them back
 * into codes and writes line breaks as CR LF.
 */
#include "client/ui/MessageText.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>

#include "client/ui/Artwork.h"
#include "common/EmoticonScanner.h"

namespace kiv::client {

namespace {

const QString kPrefix = "kiv-emoticon:";

}  // namespace

QString emoticonImageName(int code) {
    // The code is padded to two digits, so code 7 becomes "kiv-emoticon:07"; emoticonCodeOf
    // accepts exactly two digits after the prefix.
    return kPrefix + QString::number(code).rightJustified(2, '0');
}

int emoticonCodeOf(const QString& imageName) {
    if (!imageName.startsWith(kPrefix) || imageName.size() != kPrefix.size() + 2) return -1;
    bool ok = false;
    const int code = imageName.mid(kPrefix.size()).toInt(&ok);
    // A name with the right prefix but a code outside 0..kEmoticonCount-1 also gives -1.
    return ok && code >= 0 && code < artwork::kEmoticonCount ? code : -1;
}

QString wireText(const QTextDocument& document) {
    QString out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // CR LF goes between blocks and never after the last block.
        if (block != document.begin()) out += "\r\n";
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QString text = fragment.text();
            if (fragment.charFormat().isImageFormat()) {
                // One object character per picture; only our emoticons travel.
                const int code = emoticonCodeOf(fragment.charFormat().toImageFormat().name());
                if (code < 0 || code > common::kMaxHistoryPictureCode) continue;
                // One fragment can hold several neighbouring images with the same format, one
                // object character each, so the code is written once for each character.
                for (int i = 0; i < text.size(); ++i)
                    out += QString::fromStdString(common::emoticonCode(code));
                continue;
            }
            for (const QChar c : text) {
                if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                    out += "\r\n";
                else if (c != QChar::ObjectReplacementCharacter)
                    out += c;
            }
        }
    }
    return out;
}

void insertEmoticon(QTextCursor& cursor, int code) {
    const QString name = emoticonImageName(code);
    if (QTextDocument* doc = cursor.document())
        if (doc->resource(QTextDocument::ImageResource, QUrl(name)).isNull())
            doc->addResource(QTextDocument::ImageResource, QUrl(name), artwork::emoticon(code));
    QTextImageFormat image;
    image.setName(name);
    image.setWidth(20);
    image.setHeight(20);
    cursor.insertImage(image);
}

void insertMessageText(QTextCursor& cursor, const QString& text, const QTextCharFormat& format, int maxCode) {
    for (const common::TextPiece& piece : common::scanEmoticons(text.toStdString(), maxCode)) {
        if (piece.kind == common::TextPiece::Kind::Picture) {
            insertEmoticon(cursor, piece.code);
            continue;
        }
        QString run = QString::fromStdString(piece.text);
        // CR LF is replaced first so that it becomes one separator rather than a CR plus a
        // separator. Line separators keep the text in one block, and wireText turns them back into
        // CR LF, so "a\r\nb" comes back unchanged.
        run.replace("\r\n", QString(QChar::LineSeparator)).replace('\n', QChar::LineSeparator);
        cursor.insertText(run, format);
    }
}

}  // namespace kiv::client
