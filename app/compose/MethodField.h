// The method chooser left of the URL field: a button with the menu of the eight
// standard methods, PATCH, and "Custom…", which shows a text control for any
// token; a text that the method rules refuse is marked invalid, like a field.
// The menu's items post their codes to the window, which hands them back to
// Choose(), so that a code from anywhere marks its item.
#pragma once

#include <HttpRequest.h>

#include <Support/String.h>

#include <QWidget>

#include <functional>
#include <optional>
#include <string_view>

class QAction;
class QActionGroup;
class QLineEdit;
class QMenu;
class QPushButton;

class MethodField : public QWidget {
	Q_OBJECT

public:
	// The codes of the menu's items (four-character constants).
	enum : uint32 {
		kGetRequest = 0x47455472,		// 'GETr'
		kHeadRequest = 0x48454172,		// 'HEAr'
		kPostRequest = 0x504F5372,		// 'POSr'
		kPutRequest = 0x50555472,		// 'PUTr'
		kDeleteRequest = 0x44454C72,	// 'DELr'
		kConnectRequest = 0x434F4E72,	// 'CONr'
		kOptionsRequest = 0x4F505472,	// 'OPTr'
		kTraceRequest = 0x54524172,		// 'TRAr'
		kPatchRequest = 0x50415472,		// 'PATr'
		kCustomRequest = 0x43555372,	// 'CUSr', "Custom…"
	};

	// `post` sends an item's code to the window.
	MethodField(QWidget* parent, std::function<void(uint32)> post);
	~MethodField() override;

	// Whether the code is one of the menu's.
	static bool IsMethodCode(uint32 code);

	// Marks the item of the code and makes its method the current one; "Custom…"
	// shows the text control and gives it the focus.
	void Choose(uint32 code);
	// The method of a kept request: its item when it names one, else a custom
	// method with that text.
	void SetMethod(std::string_view method);

	// The current method; none when a custom text breaks the method rules.
	std::optional<BPrivate::Network::BHttpMethod> Method() const;
	// The method's text as it stands, valid or not.
	BString MethodText() const;

private:
	void _Check(uint32 code);
	void _ValidateCustom();

	QPushButton* fButton;
	QMenu* fMenu;
	QActionGroup* fGroup;
	QLineEdit* fCustomControl;
	uint32 fCode = kGetRequest;
};
