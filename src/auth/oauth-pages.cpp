/*
 * Builds the HTML pages the browser shows once the login redirect has been answered. The page
 * helper joins fixed markup, one inline stylesheet and the caller's parts into a single document.
 * oauthSuccessPage and oauthErrorPage only pick that document's title, icon, colour, texts and
 * optional script.
 */
#include "auth/oauth-pages.hpp"

namespace {

// Every argument goes into the markup as it is, with no escaping, so callers must pass text that
// is already safe as HTML. iconClass is used twice, once as the CSS selector and once as the div's
// class, so the icon always gets its own rule.
QString page(const QString &title, const QString &iconClass, const QString &iconBackground, const QString &symbol,
	     const QString &heading, const QString &paragraph, const QString &script)
{
	QString html = QStringLiteral("<!DOCTYPE html>\n"
				      "<html>\n"
				      "    <head>\n"
				      "        <meta charset=\"utf-8\">\n"
				      "        <title>");
	html += title;
	html += QStringLiteral("</title>\n"
			       "        <style>\n"
			       "            body {\n"
			       "                font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, "
			       "sans-serif;\n"
			       "                background: linear-gradient(135deg, #1a1a2e 0%, #16213e 100%);\n"
			       "                color: #fff;\n"
			       "                display: flex;\n"
			       "                justify-content: center;\n"
			       "                align-items: center;\n"
			       "                height: 100vh;\n"
			       "                margin: 0;\n"
			       "            }\n"
			       "            .container {\n"
			       "                text-align: center;\n"
			       "                padding: 40px;\n"
			       "                background: rgba(255,255,255,0.1);\n"
			       "                border-radius: 16px;\n"
			       "                backdrop-filter: blur(10px);\n"
			       "            }\n"
			       "            .");
	html += iconClass;
	html += QStringLiteral(" {\n"
			       "                width: 80px;\n"
			       "                height: 80px;\n"
			       "                ");
	// iconBackground is a whole CSS declaration, such as "background: #27ae60;", placed inside the
	// icon's rule.
	html += iconBackground;
	html += QStringLiteral("\n"
			       "                border-radius: 50%;\n"
			       "                display: flex;\n"
			       "                justify-content: center;\n"
			       "                align-items: center;\n"
			       "                margin: 0 auto 20px;\n"
			       "                font-size: 40px;\n"
			       "            }\n"
			       "            h1 { margin: 0 0 10px; }\n"
			       "            p { color: #bdc3c7; margin: 0; }\n"
			       "        </style>\n"
			       "    </head>\n"
			       "    <body>\n"
			       "        <div class=\"container\">\n"
			       "            <div class=\"");
	html += iconClass + QStringLiteral("\">") + symbol + QStringLiteral("</div>\n            <h1>") + heading +
		QStringLiteral("</h1>\n            <p>") + paragraph + QStringLiteral("</p>\n        </div>\n");
	// With an empty script nothing is added. The success page passes one that closes the tab after
	// 3000 ms.
	if (!script.isEmpty())
		html += QStringLiteral("        ") + script + QStringLiteral("\n");
	html += QStringLiteral("    </body>\n</html>\n");
	return html;
}

} // namespace

QString oauthSuccessPage()
{
	return page(QStringLiteral("Vellora - Zalogowano"), QStringLiteral("checkmark"),
		    QStringLiteral("background: #27ae60;"), QString::fromUtf8("✓"),
		    QString::fromUtf8("Zalogowano pomyślnie!"),
		    QString::fromUtf8("Możesz zamknąć to okno i wrócić do OBS."),
		    QStringLiteral("<script>setTimeout(() => window.close(), 3000);</script>"));
}

// The error text is escaped, while its other arguments are fixed markup.
QString oauthErrorPage(const QString &errorText)
{
	// The text comes from the redirect's query: escaped, so it can never become markup.
	return page(QString::fromUtf8("Vellora - Błąd"), QStringLiteral("error-icon"),
		    QStringLiteral("background: #c0392b;"), QString::fromUtf8("✗"), QString::fromUtf8("Błąd logowania"),
		    errorText.toHtmlEscaped(), QString());
}
