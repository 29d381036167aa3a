#include "NextEmission.h"

#include <QCoroTask>
#include <QObject>
#include <QTest>

namespace {

class Emitter : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void happened();
};

QCoro::Task<> countResume(Emitter *emitter, int *resumes)
{
    co_await NextEmission(emitter, &Emitter::happened);
    ++*resumes;
}

} // namespace

class TestNextEmission : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A signal that fires again before the wait resumes (a look ending while
    // another ends) resumes the wait once; a second resume would run a
    // coroutine that has already finished.
    void emissionsBeforeTheResumeResumeOnce_data()
    {
        QTest::addColumn<int>("emissions");
        QTest::newRow("one") << 1;
        QTest::newRow("two in a row") << 2;
        QTest::newRow("five in a row") << 5;
    }
    void emissionsBeforeTheResumeResumeOnce()
    {
        QFETCH(int, emissions);
        Emitter emitter;
        int resumes = 0;
        QCoro::Task<> waiting = countResume(&emitter, &resumes);
        QCOMPARE(resumes, 0);
        for (int i = 0; i < emissions; ++i)
            Q_EMIT emitter.happened();
        QTRY_COMPARE(resumes, 1);
        QTest::qWait(50);
        QCOMPARE(resumes, 1);
        // A later emission finds nobody waiting.
        Q_EMIT emitter.happened();
        QTest::qWait(20);
        QCOMPARE(resumes, 1);
    }
};

QTEST_GUILESS_MAIN(TestNextEmission)
#include "tst_next_emission.moc"
