// Message texts between the rich-text controls and the wire.
#include <gtest/gtest.h>

#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

#include "client/ui/MessageText.h"

namespace kiv::client {
namespace {

TEST(MessageTextTest, WireTextCodesOurEmoticonsAndDropsOtherPictures) {
    QTextDocument doc;
    QTextCursor c(&doc);
    c.insertText("Hi");
    insertEmoticon(c, 12);
    c.insertText("there");
    EXPECT_EQ(wireText(doc), "Hi/p12there");

    // Two emoticons side by side, a line break, a paragraph break, a pasted photograph.
    doc.clear();
    c = QTextCursor(&doc);
    insertEmoticon(c, 0);
    insertEmoticon(c, 59);
    c.insertText(QString("a") + QChar::LineSeparator + "b");
    c.insertBlock();
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(Qt::red);
    doc.addResource(QTextDocument::ImageResource, QUrl("photo.jpg"), photo);
    c.insertText("x");
    c.insertImage("photo.jpg");
    c.insertText("'y\"");
    insertEmoticon(c, 60);  // the notice icon is never sent from a send box
    EXPECT_EQ(wireText(doc), "/p00/p59a\r\nb\r\nx'y\"");
}

TEST(MessageTextTest, ReceivedTextsDrawCodesUpToTheLimitAndKeepTheRest) {
    struct Case {
        const char* text;
        int maxCode;
        const char* plain;  // the document's text, pictures as "#NN"
    } cases[] = {
        {"Hi/p12there", 60, "Hi#12there"},
        {"see /p99 now", 60, "see /p99 now"},
        {"a/pb", 60, "a/pb"},
        {"/p60 notice", 60, "#60 notice"},
        {"/p60 notice", 59, "/p60 notice"},
        {"line1\r\nline2/p", 60, "line1\nline2/p"},
    };
    for (const Case& k : cases) {
        QTextDocument doc;
        QTextCursor c(&doc);
        insertMessageText(c, QString::fromUtf8(k.text), QTextCharFormat(), k.maxCode);
        QString shown;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                if (f.charFormat().isImageFormat())
                    shown += "#" + QString::number(emoticonCodeOf(f.charFormat().toImageFormat().name()));
                else
                    shown += f.text().replace(QChar::LineSeparator, '\n');
            }
        EXPECT_EQ(shown, QString::fromUtf8(k.plain)) << k.text;
        EXPECT_EQ(doc.blockCount(), 1) << k.text;  // one paragraph per message
    }
}

}  // namespace
}  // namespace kiv::client
