// The Body tab: which card a body gets, text laid out or raw with its notices,
// charsets, colours, pictures, the hex view, and work in slices that a newer
// body cancels.
#include "ViewTestSupport.h"

#include <BodyHighlighter.h>
#include <BodyImage.h>
#include <BodyView.h>
#include <HexDump.h>
#include <JsonFormatter.h>
#include <TextPane.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QCheckBox>
#include <QTextBlock>
#include <QTextLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

using ::testing::HasSubstr;

namespace {

// Puts response bodies into a live BodyView and checks which card, text, notice, colours or
// picture come out, reading them from child widgets found by object name. The fixture's Show()
// hands over a body and waits until the view is no longer busy, so its callers see the finished
// state; tests of work under way call the view's own Show() to look before it is done. One view
// serves all bodies of a test, so leftovers of the previous body would show up as well. Colours
// are read from the text layout, and the last test asks the highlighter directly.
std::string
Std(const QString& text)
{
	return text.toStdString();
}


// A null type leaves the field as a new ResponseBody has it, for a response that names none.
ResponseBody
Body(const char* contentType, std::string_view bytes)
{
	ResponseBody body;
	if (contentType != nullptr)
		body.contentType = BString(contentType);
	body.bytes = bytes;
	return body;
}


std::string
EncodedImage(const char* format, QSize size)
{
	// A new QImage holds arbitrary pixels, hence the fill. The check on save() is an EXPECT
	// because a fatal one cannot stand in a function that returns a value.
	QImage image(size, QImage::Format_RGB32);
	image.fill(Qt::darkCyan);
	QByteArray bytes;
	QBuffer buffer(&bytes);
	buffer.open(QIODevice::WriteOnly);
	EXPECT_TRUE(image.save(&buffer, format)) << format;
	return bytes.toStdString();
}


class BodyViewTest : public ::testing::Test {
protected:
	BodyViewTest()
	{
		fView.resize(600, 400);
		fView.show();
	}

	template<typename Widget>
	Widget* Find(const char* name) const
	{
		Widget* widget = fView.findChild<Widget*>(QString::fromUtf8(name));
		EXPECT_NE(widget, nullptr) << name;
		return widget;
	}

	QString Text() const { return Find<QPlainTextEdit>("body_text")->toPlainText(); }
	QString Hex() const { return Find<QPlainTextEdit>("body_hex")->toPlainText(); }
	QString Notice() const
	{
		QLabel* notice = Find<QLabel>("body_notice");
		// isHidden() tells whether the label itself was hidden, whatever its ancestors do, so a
		// notice on a card that is not in front would still be read.
		return notice->isHidden() ? QString() : notice->text();
	}
	bool Pretty() const { return Find<QRadioButton>("body_pretty")->isChecked(); }

	void Show(const ResponseBody& body)
	{
		fView.Show(body);
		ASSERT_TRUE(wait_until([this]() { return !fView.IsBusy(); }));
	}

	BodyView fView;
};


TEST_F(BodyViewTest, JsonAndXmlArePrettyByDefaultAndRawOnRequest)
{
	// The type decides, not the text: JSON sent as text/plain stays raw, a +json suffix is enough
	// for pretty, and application/xml-dtd is not taken for XML in spite of how it begins.
	const struct {
		const char* contentType;
		const char* body;
		const char* pretty;	// null: raw, and Pretty cannot be chosen
	} cases[] = {
		{"application/json; charset=utf-8", R"({"b":1,"a":"caf\u00e9 \"q\""})",
			"{\n  \"b\": 1,\n  \"a\": \"caf\\u00e9 \\\"q\\\"\"\n}"},
		{"text/json", "[1,2]", "[\n  1,\n  2\n]"},
		{"text/vnd.api+json", "{}", "{}"},
		{"application/xml", "<a><b>1</b></a>", "<a>\n  <b>1</b>\n</a>"},
		{"text/xml", "<a/>", "<a/>"},
		{"application/xml-dtd", "<!ELEMENT a ANY>", nullptr},
		{"text/plain", "{\"a\":1}", nullptr},
		{"text/html", "<p>x</p>", nullptr},
	};
	for (const auto& testCase : cases) {
		SCOPED_TRACE(testCase.contentType);
		Show(Body(testCase.contentType, testCase.body));
		EXPECT_EQ(fView.CurrentCard(), BODY_VIEW_TEXT);
		QRadioButton* pretty = Find<QRadioButton>("body_pretty");
		if (testCase.pretty == nullptr) {
			EXPECT_EQ(Text(), QString::fromUtf8(testCase.body));
			EXPECT_FALSE(pretty->isEnabled());
			EXPECT_TRUE(Find<QRadioButton>("body_raw")->isChecked());
			continue;
		}
		EXPECT_TRUE(Pretty());
		EXPECT_EQ(Text(), QString::fromUtf8(testCase.pretty));
		// Raw shows the bytes as they came, Pretty lays them out again.
		Find<QRadioButton>("body_raw")->click();
		// A click on either button can set off work that outlasts the click, as a new body does,
		// so the text is read only after the view has finished.
		ASSERT_TRUE(wait_until([this]() { return !fView.IsBusy(); }));
		EXPECT_EQ(Text(), QString::fromUtf8(testCase.body));
		pretty->click();
		ASSERT_TRUE(wait_until([this]() { return !fView.IsBusy(); }));
		EXPECT_EQ(Text(), QString::fromUtf8(testCase.pretty));
	}
}


TEST_F(BodyViewTest, InvalidJsonOrXmlIsShownRawWithWhereItFailed)
{
	Show(Body("application/json", "{\n  \"a\": 1,\n  \"b\" 2\n}"));
	EXPECT_FALSE(Pretty());
	EXPECT_EQ(Text(), QStringLiteral("{\n  \"a\": 1,\n  \"b\" 2\n}"));
	EXPECT_THAT(Std(Notice()), HasSubstr("Not valid JSON at line 3, column 7"));
	EXPECT_EQ(Notice().count(u'\n'), 0) << "one line";

	Show(Body("application/xml", "<a>\n<b></a>"));
	EXPECT_FALSE(Pretty());
	EXPECT_THAT(Std(Notice()), HasSubstr("Not valid XML at line 2, column"));

	// The next body that is sound is pretty again, without the notice.
	Show(Body("application/json", "[]"));
	EXPECT_TRUE(Pretty());
	EXPECT_EQ(Notice(), QString());
}


TEST_F(BodyViewTest, TextIsDecodedByItsDeclaredCharset)
{
	// The byte e9 is é in ISO-8859-1 and c3 a9 in UTF-8. In the row where field and declaration
	// disagree, going by the declaration would turn c3 a9 into two characters, Ã and ©.
	const struct {
		const char* contentType;
		// A std::string with a length, as the UTF-16 row holds zero bytes: its 12 bytes are c, a,
		// f, é, a zero character and x, and the text shown ends before the x.
		std::string body;
		const char* text;
		const char* notice;
	} cases[] = {
		{"text/plain; charset=iso-8859-1", "caf\xe9", "caf\xc3\xa9", ""},
		{"text/plain; Charset=\"windows-1252\"", "\x80 5", "\xe2\x82\xac 5", ""},
		{"text/plain; charset=koi8-r", "\xd3\xcf\xcb", "\xd1\x81\xd0\xbe\xd0\xba", ""},
		{"application/json; charset=ISO-8859-1", "[\"\xe9\"]", "[\n  \"\xc3\xa9\"\n]", ""},
		{"text/plain", "caf\xc3\xa9", "caf\xc3\xa9", ""},
		// Without a charset in the field, an XML document's declaration says it;
		// the field's charset comes first.
		{"text/xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xe9</a>",
			"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>caf\xc3\xa9</a>", ""},
		{"application/xml; charset=utf-8", "<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xc3\xa9</a>",
			"<?xml version='1.0' encoding='ISO-8859-1'?>\n<a>caf\xc3\xa9</a>", ""},
		// Zero bytes are part of its characters; a zero character ends it.
		{"text/plain; charset=utf-16le", std::string("c\0a\0f\0\xe9\0\0\0x\0", 12),
			"caf\xc3\xa9", ""},
		{"text/plain; charset=no-such-charset", "caf\xc3\xa9", "caf\xc3\xa9",
			"The charset \"no-such-charset\" is not known: the body is shown as UTF-8."},
	};
	for (const auto& testCase : cases) {
		SCOPED_TRACE(testCase.contentType);
		Show(Body(testCase.contentType, testCase.body));
		EXPECT_EQ(Text(), QString::fromUtf8(testCase.text));
		EXPECT_EQ(Notice(), QString::fromUtf8(testCase.notice));
	}
}


TEST_F(BodyViewTest, EmptyStoppedAndPartialBodiesSayWhatHappened)
{
	// No body: whatever the type, and also without one.
	for (const char* contentType : {"text/html", "image/png", static_cast<const char*>(nullptr)}) {
		Show(Body(contentType, ""));
		EXPECT_EQ(fView.CurrentCard(), BODY_VIEW_EMPTY);
	}
	EXPECT_EQ(Find<QLabel>("body_empty")->text(), QStringLiteral("The response has no body."));

	ResponseBody stopped = Body("text/html", "");
	stopped.stoppedOnError = true;
	Show(stopped);
	EXPECT_EQ(fView.CurrentCard(), BODY_VIEW_STOPPED);

	// What arrived of a body is shown, marked as partial; JSON cut short is still
	// laid out.
	ResponseBody partial = Body("application/json", "{\"items\":[1,2");
	// Without this flag the text, cut off as it is, would be invalid JSON and shown raw. The 13
	// bytes in the notice are those received, not the length of the laid-out text.
	partial.partial = true;
	Show(partial);
	EXPECT_EQ(fView.CurrentCard(), BODY_VIEW_TEXT);
	EXPECT_EQ(Text(), QStringLiteral("{\n  \"items\": [\n    1,\n    2"));
	EXPECT_THAT(Std(Notice()), HasSubstr("partial: the request failed after 13 bytes"));

	ResponseBody nothing = Body("text/plain", "");
	nothing.partial = true;
	// With the flag set, a body without bytes gets the text card and its notice instead of the
	// empty card.
	Show(nothing);
	EXPECT_EQ(fView.CurrentCard(), BODY_VIEW_TEXT);
	EXPECT_THAT(Std(Notice()), HasSubstr("failed before any of the body"));
}


TEST_F(BodyViewTest, BinaryBodiesGetTheNoticeAndAHexView)
{
	std::string bytes;
	// The largest value is 19 * 13 = 247, or f7, so nothing wraps around. The twenty bytes fill
	// one row of 16 and leave 4 for a second, whose hex part is padded to keep the text column in
	// place.
	for (int i = 0; i < 20; i++)
		bytes += static_cast<char>(i * 13);
	bytes.replace(4, 4, "PNG!");
	Show(Body("application/octet-stream", bytes));
	EXPECT_EQ(fView.CurrentCard(), BODY_VIEW_NOT_SUPPORTED);
	EXPECT_FALSE(Find<QLabel>("body_content_not_supported")->isHidden());
	EXPECT_EQ(Hex(), QStringLiteral(
		"00000000  00 0d 1a 27 50 4e 47 21  68 75 82 8f 9c a9 b6 c3  |...'PNG!hu......|\n"
		"00000010  d0 dd ea f7                                       |....|"));
	EXPECT_TRUE(Find<QLabel>("body_hex_notice")->isHidden());

	// Of a large body, the first 64 KiB, and a notice that says so.
	const std::string large(200 * 1024, 'x');
	Show(Body(nullptr, large));
	// 64 KiB in rows of 16 bytes are 4096 rows; the last has no line break after it, hence the
	// added one.
	EXPECT_EQ(Hex().count(u'\n') + 1, static_cast<qsizetype>(kHexDumpBytes / 16));
	EXPECT_THAT(Std(Find<QLabel>("body_hex_notice")->text()),
		HasSubstr("Only the first 64.0 KiB of this 200.0 KiB body are shown, in hex."));

	// The notice alone, as before, when the window asks for the card.
	fView.Clear();
	// After Clear() there are no bytes to dump, so the hex field stays hidden and there is no pane
	// to search.
	fView.SetCard(BODY_VIEW_NOT_SUPPORTED);
	EXPECT_TRUE(Find<QPlainTextEdit>("body_hex")->isHidden());
	EXPECT_EQ(fView.SearchPane(), nullptr);
}


TEST_F(BodyViewTest, PicturesAreShownAtTheirSizeAndNeverScaledUp)
{
	const std::string png = EncodedImage("png", QSize(40, 30));
	const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"32\">"
		"<rect width=\"64\" height=\"32\" fill=\"red\"/></svg>";
	const struct {
		const char* contentType;
		const std::string* bytes;
		const char* description;
	} cases[] = {
		{"image/png", &png, "PNG image, 40 \u00d7 30 pixels"},
		{"image/svg+xml", &svg, "SVG image, 64 \u00d7 32 pixels"},
	};
	for (const auto& testCase : cases) {
		SCOPED_TRACE(testCase.contentType);
		Show(Body(testCase.contentType, *testCase.bytes));
		ASSERT_EQ(fView.CurrentCard(), BODY_VIEW_IMAGE);
		EXPECT_EQ(Find<QLabel>("body_image_size")->text(),
			QString::fromUtf8(testCase.description));
		ImageView* image = Find<ImageView>("body_image");
		ASSERT_FALSE(image->Image().isNull());
		// In a view larger than the picture: its own size.
		image->resize(300, 300);
		EXPECT_EQ(image->ShownRect().size(), image->Image().size());
		// In a smaller one: scaled down, in proportion.
		image->resize(20, 100);
		// The width is the tighter side: 40 by 30 shrinks to 20 by 15, and 64 by 32 to 20 by 10.
		// Comparing products, 15 * 40 with 20 * 30, avoids a division and its rounding.
		EXPECT_EQ(image->ShownRect().width(), 20);
		EXPECT_EQ(image->ShownRect().height() * image->Image().width(),
			20 * image->Image().height());
	}

	// Bytes that do not decode get the cannot-show notice, in hex.
	Show(Body("image/png", "not a picture"));
	EXPECT_EQ(fView.CurrentCard(), BODY_VIEW_NOT_SUPPORTED);
	EXPECT_THAT(Std(Hex()), HasSubstr("|not a picture|"));
}


TEST_F(BodyViewTest, OtherImageFormatsWhereQtHasThePlugin)
{
	for (const char* format : {"jpeg", "webp"}) {
		SCOPED_TRACE(format);
		if (!QImageWriter::supportedImageFormats().contains(format))
			continue;
		const std::string bytes = EncodedImage(format, QSize(16, 8));
		Show(Body((std::string("image/") + format).c_str(), bytes));
		EXPECT_EQ(fView.CurrentCard(), BODY_VIEW_IMAGE);
		EXPECT_THAT(Std(Find<QLabel>("body_image_size")->text()), HasSubstr("16 \u00d7 8 pixels"));
	}
}


TEST_F(BodyViewTest, ALargePictureIsDecodedOffTheWindowsThread)
{
	const std::string png = EncodedImage("png", QSize(2400, 1200));
	// A picture that decodes quickly could be done before the check for busy below, so the size
	// has to be beyond that bound.
	ASSERT_FALSE(decodes_quickly(QByteArray::fromStdString(png), "png"));
	fView.Show(Body("image/png", png));
	EXPECT_TRUE(fView.IsBusy());
	EXPECT_THAT(Std(Find<QLabel>("body_image_size")->text()), HasSubstr("Decoding"));
	ASSERT_TRUE(wait_until([this]() { return !fView.IsBusy(); }));
	EXPECT_EQ(fView.CurrentCard(), BODY_VIEW_IMAGE);
	EXPECT_EQ(Find<ImageView>("body_image")->Image().size(), QSize(2400, 1200));

	// A newer body while the decoding runs: the picture never replaces it.
	fView.Show(Body("image/png", png));
	fView.Show(Body("text/plain", "newer"));
	ASSERT_TRUE(wait_until([this]() { return !fView.IsBusy(); }));
	// A late result of the first decoding could still be waiting in the event queue; running the
	// events shows that it changes nothing.
	process_events();
	EXPECT_EQ(fView.CurrentCard(), BODY_VIEW_TEXT);
	EXPECT_EQ(Text(), QStringLiteral("newer"));
}


TEST_F(BodyViewTest, ALargeBodyIsLaidOutInSlicesThatANewerBodyEnds)
{
	std::string json = "[";
	// All of it within the mebibyte that is shown.
	for (int i = 0; json.size() < 1000 * 1000; i++)
		json += "{\"id\":" + std::to_string(i) + ",\"name\":\"item\"},";
	// Each item ends with a comma; the last comma becomes the closing bracket, which makes the
	// array valid without growing it.
	json.back() = ']';
	// The expected text comes from a formatter that gets the input in one piece, so the view's
	// slices must not leave a seam.
	JsonFormatter formatter;
	ASSERT_TRUE(formatter.Feed(QString::fromStdString(json)));
	ASSERT_TRUE(formatter.Finish(false));

	fView.Show(Body("application/json", json));
	EXPECT_TRUE(fView.IsBusy()) << "a mebibyte is not done in one go";
	ASSERT_TRUE(wait_until([this]() { return !fView.IsBusy(); }, 30000));
	EXPECT_EQ(Text(), formatter.Output());

	fView.Show(Body("application/json", json));
	fView.Show(Body("text/plain", "newer"));
	// Small plain text is shown at once, and the older layout is dropped with it rather than left
	// to run out.
	EXPECT_FALSE(fView.IsBusy());
	process_events();
	EXPECT_EQ(Text(), QStringLiteral("newer"));
}


// Nested deep, a few kilobytes would lay out to gigabytes: the laid-out text
// stops at its limit and says so, and Raw still shows the body as it came.
TEST_F(BodyViewTest, DeepNestingIsLaidOutUpToALimit)
{
	const std::string json = std::string(6000, '[') + std::string(6000, ']');
	Show(Body("application/json", json));
	ASSERT_TRUE(wait_until([this]() { return !fView.IsBusy(); }, 30000));
	EXPECT_TRUE(Pretty());
	const QString text = Text();
	EXPECT_TRUE(text.startsWith(QStringLiteral("[\n  [\n    [\n")));
	EXPECT_GE(text.size(), BodyFormatter::kMaxOutputLength);
	// The overshoot allowed is a single line: up to 2 * 6000 spaces and one bracket.
	EXPECT_LE(text.size(), BodyFormatter::kMaxOutputLength + 2 * 6000 + 1);
	EXPECT_THAT(Std(Notice()), HasSubstr("runs past"));

	Find<QRadioButton>("body_raw")->click();
	ASSERT_TRUE(wait_until([this]() { return !fView.IsBusy(); }));
	EXPECT_EQ(Text(), QString::fromStdString(json));
	// The limit applies to laid-out text, so its notice goes when the 12,000 characters of raw
	// text are shown in full.
	EXPECT_EQ(Notice(), QString());
}


TEST_F(BodyViewTest, WrapLinesWrapsTheBodyText)
{
	QPlainTextEdit* text = Find<QPlainTextEdit>("body_text");
	EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::NoWrap);
	Find<QCheckBox>("body_wrap")->setChecked(true);
	EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
	Show(Body("text/plain", "a line"));
	EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::WidgetWidth) << "kept for the next body";
}


// The colour of the text at `position` of the body text's first block.
QColor
ColourAt(const QPlainTextEdit* text, int position)
{
	// The highlighter's ranges lie in the block's layout and count from the start of the block, so
	// the block's own position is taken off: position 12 in a block that starts at 10 is offset 2.
	const QTextBlock block = text->document()->findBlock(position);
	for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
		if (position - block.position() >= range.start
			&& position - block.position() < range.start + range.length) {
			return range.format.foreground().color();
		}
	}
	// An invalid colour stands for text that no range covers, which is how the tests recognise
	// plain text.
	return QColor();
}


TEST_F(BodyViewTest, JsonAndXmlAreColouredFromThePalette)
{
	QPlainTextEdit* text = Find<QPlainTextEdit>("body_text");
	Show(Body("application/json", R"({"key":"value","n":-1.5,"t":true})"));
	ASSERT_EQ(Text(), QStringLiteral("{\n  \"key\": \"value\",\n  \"n\": -1.5,\n  \"t\": true\n}"));
	const int line = static_cast<int>(Text().indexOf(u"\"key\""));
	const QColor key = ColourAt(text, line);
	// The key with its quotes and colon takes 6 characters, a space and a quote 2 more, so offset
	// 8 is the v of the value.
	const QColor string = ColourAt(text, line + 8);
	const QColor number = ColourAt(text, static_cast<int>(Text().indexOf(u"-1.5")));
	const QColor literal = ColourAt(text, static_cast<int>(Text().indexOf(u"true")));
	EXPECT_EQ(key, text->palette().color(QPalette::Link));
	EXPECT_TRUE(string.isValid() && number.isValid() && literal.isValid());
	EXPECT_NE(string, key);
	EXPECT_NE(number, string);
	EXPECT_NE(literal, number);
	EXPECT_FALSE(ColourAt(text, 0).isValid()) << "punctuation stays plain";

	Show(Body("application/xml", "<a x=\"1\"><!-- c --></a>"));
	EXPECT_EQ(ColourAt(text, 0), text->palette().color(QPalette::Link));
	EXPECT_EQ(ColourAt(text, static_cast<int>(Text().indexOf(u"\"1\""))), string);

	// Plain text has no colours; on a dark base they turn light.
	Show(Body("text/plain", "\"key\": 1"));
	// Position 1 lies in what would be a key in JSON; the type alone keeps it plain.
	EXPECT_FALSE(ColourAt(text, 1).isValid());
	QPalette dark = fView.palette();
	dark.setColor(QPalette::Base, Qt::black);
	dark.setColor(QPalette::Text, Qt::white);
	fView.setPalette(dark);
	Show(Body("application/json", "[\"s\"]"));
	EXPECT_GT(ColourAt(text, static_cast<int>(Text().indexOf(u"\"s\""))).lightness(), 128);
}


TEST_F(BodyViewTest, XmlCommentsAndCDataKeepTheirColourAcrossLines)
{
	QPlainTextEdit* text = Find<QPlainTextEdit>("body_text");
	Show(Body("application/xml", "<a>\n<!-- one\ntwo -->\n<![CDATA[x\ny]]>\n<b/>\n</a>"));
	// Raw keeps the line breaks as sent, so the comment and the CDATA section each go on in a
	// second block, where the colouring depends on what the block before left open.
	Find<QRadioButton>("body_raw")->click();
	ASSERT_TRUE(wait_until([this]() { return !fView.IsBusy(); }));
	const auto at = [&](const char16_t* what) {
		// The first occurrence counts, so a text searched for must not turn up anywhere before the
		// place that is meant.
		return ColourAt(text, static_cast<int>(Text().indexOf(QStringView(what))));
	};
	const QColor tag = text->palette().color(QPalette::Link);
	const QColor comment = at(u"<!--");
	const QColor cdata = at(u"<![CDATA[");
	ASSERT_TRUE(comment.isValid() && cdata.isValid());
	EXPECT_NE(comment, cdata);
	EXPECT_NE(comment, tag);
	EXPECT_EQ(at(u"two -->"), comment);
	EXPECT_EQ(at(u"y]]>"), cdata);
	// Closed, they give way to markup again.
	EXPECT_EQ(at(u"<b/>"), tag);
	EXPECT_EQ(at(u"</a>"), tag);
}


// The WCAG 2 contrast of a colour, its transparency blended in, with the base.
double
Contrast(const QColor& colour, const QColor& base)
{
	// Each channel is mixed with the base by its opacity, then made linear. The 0.05 is added here
	// so that the ratio can be taken directly. Black at half opacity on white gives 0.5, about
	// 0.214 when linear, and so a contrast of 1.05 / 0.264, close to 4.
	const auto luminance = [&](const QColor& c) {
		const auto channel = [&](double value, double under) {
			const double v = value * c.alphaF() + under * (1 - c.alphaF());
			return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
		};
		return 0.2126 * channel(c.redF(), base.redF()) + 0.7152 * channel(c.greenF(), base.greenF())
			+ 0.0722 * channel(c.blueF(), base.blueF()) + 0.05;
	};
	const double a = luminance(colour);
	const double b = luminance(base);
	return std::max(a, b) / std::min(a, b);
}


// A palette that darkens the base and lightens the text alone keeps the link
// colour's pure blue and a placeholder of half-transparent black: keys, tags and
// comments must still show. A palette whose colours read well keeps them.
TEST(BodyHighlighterTest, EveryColourShowsOnTheBase)
{
	QPalette light;
	light.setColor(QPalette::Base, Qt::white);
	light.setColor(QPalette::Text, Qt::black);
	// As a copy, it keeps the light palette's other colours. Pure blue has a contrast of about 8.6
	// on white but only about 1.9 on this dark base, so the highlighter has to depart from it
	// there.
	QPalette dark = light;
	dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
	dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
	for (const QPalette& palette : {light, dark}) {
		const QColor base = palette.color(QPalette::Base);
		SCOPED_TRACE(base.name().toStdString());
		BodyHighlighter highlighter(nullptr, palette);
		// The cast relies on the kinds being numbered from 0 without gaps up to kKindCount.
		for (int kind = 0; kind < BodyHighlighter::kKindCount; kind++) {
			const QColor colour = highlighter.Format(static_cast<BodyHighlighter::Kind>(kind))
				.foreground().color();
			EXPECT_GE(Contrast(colour, base), 3.0) << "kind " << kind << " " << Std(colour.name());
		}
	}
	BodyHighlighter highlighter(nullptr, light);
	EXPECT_EQ(highlighter.Format(BodyHighlighter::kKey).foreground().color(),
		light.color(QPalette::Link));
	EXPECT_EQ(highlighter.Format(BodyHighlighter::kComment).foreground().color(),
		light.color(QPalette::PlaceholderText));
}

} // namespace
