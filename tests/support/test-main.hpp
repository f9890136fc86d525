#pragma once

#include <QtTest>
#ifdef QT_WIDGETS_LIB
#include <QApplication>
#endif

// Ends a test process: aborts the transfers still in flight, waits for the plugin's transfer threads, the
// workers of Qt's global thread pool and the outcomes they posted, and fails the run if a thread Qt started
// is still running, so that the process never exits with one of its threads half-way through.
int finishTestProcess(int status);

// QTEST_MAIN with the ordered end above. Application is QCoreApplication or QApplication.
#define VELLORA_TEST_MAIN(TestObject, Application)                                                                     \
	int main(int argc, char **argv)                                                                                \
	{                                                                                                              \
		Application app(argc, argv);                                                                           \
		app.setAttribute(Qt::AA_Use96Dpi, true);                                                               \
		QTEST_SET_MAIN_SOURCE_PATH                                                                             \
		int status = 0;                                                                                        \
		{                                                                                                      \
			TestObject test;                                                                               \
			status = QTest::qExec(&test, argc, argv);                                                      \
		}                                                                                                      \
		return finishTestProcess(status);                                                                      \
	}
