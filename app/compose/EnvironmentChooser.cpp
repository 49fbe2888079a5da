// The environment chooser.
#include "EnvironmentChooser.h"

#include "QtStrings.h"

using namespace BPrivate::Workspace;


// Keeps a combo box and a set of environments in step, with the item's text as the key into the
// set. Item 0 is the fixed "No Environment" and the names follow from index 1, so an index of 0 or
// less means that none is chosen. SetEnvironments() replaces both sides together, and Variables()
// looks the current name up anew on each call.
EnvironmentChooser::EnvironmentChooser(QWidget* parent)
	:
	QComboBox(parent)
{
	setObjectName(QStringLiteral("environment"));
	addItem(QStringLiteral("No Environment"));
	setEnabled(false);
	setToolTip(QStringLiteral("Environments come from http-client.env.json and "
		"http-client.private.env.json beside an opened request file"));
	setSizeAdjustPolicy(QComboBox::AdjustToContents);
}


EnvironmentChooser::~EnvironmentChooser() = default;


void
EnvironmentChooser::SetEnvironments(EnvironmentSet environments, const QString& directory)
{
	// The name is read before clear(), which drops the current item. After clear() the first item
	// added becomes current, so "No Environment" is what remains when neither the old name nor a
	// single environment decides.
	const QString chosen = ChosenName();
	fEnvironments = std::move(environments);
	clear();
	addItem(QStringLiteral("No Environment"));
	for (const BString& name : fEnvironments.Names())
		addItem(to_qstring(name));
	setEnabled(!fEnvironments.IsEmpty());
	if (!fEnvironments.IsEmpty()) {
		setToolTip(QStringLiteral("Environments of %1 and %2 in %3")
			.arg(QString::fromUtf8(kSharedEnvironmentFile),
				QString::fromUtf8(kPrivateEnvironmentFile), directory));
	}
	// Only one environment: that is the one meant.
	if (!Choose(chosen) && fEnvironments.Names().size() == 1)
		setCurrentIndex(1);
}


bool
EnvironmentChooser::Choose(const QString& name)
{
	if (name.isEmpty())
		return false;
	const int index = findText(name, Qt::MatchExactly);
	// findText() gives -1 for an unknown name and 0 for the fixed first item; neither is an
	// environment.
	if (index <= 0)
		return false;
	setCurrentIndex(index);
	return true;
}


const EnvironmentVariables*
EnvironmentChooser::Variables() const
{
	if (currentIndex() <= 0)
		return nullptr;
	return fEnvironments.Find(to_bstring(currentText()));
}


QString
EnvironmentChooser::ChosenName() const
{
	return currentIndex() <= 0 ? QString() : currentText();
}


BString
EnvironmentChooser::UnknownVariableText(const UnknownVariable& error) const
{
	BString text;
	text << "The variable \"" << error.name << "\" is not defined";
	if (Variables() != nullptr)
		text << " in the environment \"" << to_bstring(ChosenName()) << "\".";
	else
		text << ": no environment is chosen.";
	return text;
}
