// The environment chooser beside the URL field: "No Environment" and the
// environments of the http-client.env.json and http-client.private.env.json
// found beside the request file opened last. The chosen one gives the values of
// the {{name}} references when a request is sent.
#pragma once

#include <Environment.h>

#include <QComboBox>

class EnvironmentChooser : public QComboBox {
	Q_OBJECT

public:
	explicit EnvironmentChooser(QWidget* parent = nullptr);
	~EnvironmentChooser() override;

	// Replaces the environments; the one chosen before stays chosen when the new
	// ones have it. `directory` is where they were read, for the tooltip.
	void SetEnvironments(BPrivate::Workspace::EnvironmentSet environments,
		const QString& directory);

	// Chooses an environment by name; false when there is none of that name.
	bool Choose(const QString& name);

	// The variables of the chosen environment; null for "No Environment".
	const BPrivate::Workspace::EnvironmentVariables* Variables() const;
	// The chosen environment's name; empty for "No Environment".
	QString ChosenName() const;

	// What to tell the user about a reference that the chosen environment (or
	// the lack of one) leaves unknown.
	BString UnknownVariableText(const BPrivate::Workspace::UnknownVariable& error) const;

private:
	BPrivate::Workspace::EnvironmentSet fEnvironments;
};
