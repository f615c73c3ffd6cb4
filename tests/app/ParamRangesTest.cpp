// The ranges of the synthesizer parameters, held by each parameter record, are the ones every
// consumer keeps to: the panels of an open surface offer exactly them, the project reader clamps
// a stored value into them, and morvia-cli refuses a value outside them. Each case is a value
// just outside a range or on its edge, given to all three.
#include "WindowFixture.h"

#include "BasicPatchSynthesizer.h"
#include "CliRun.h"
#include "CutoutPatchSynthesizer.h"
#include "GenerationPanel.h"
#include "OptimisedSynthesizer.h"
#include "ProjectDirectory.h"
#include "ProjectModel.h"
#include "SurfaceData.h"
#include "SurfaceModelItem.h"
#include "TestFiles.h"

#include <QAbstractSpinBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QSpinBox>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace ProjectData;
using Params = Weftor::ImageSynthesizer::ImageSynthesizerParams;
using Weftor::ParamRange;

namespace {

// Where each ranged field is edited: its editor's object name in the generation panel or the
// method's panel, and its morvia-cli option (null: the command line does not set it).
struct Consumers {
    const char* field;
    const char* editor;
    const char* option;
};

const Consumers kConsumers[] = {
    { "TargetWidth", "TargetWidth", "size" },
    { "TargetHeight", "TargetHeight", "size" },
    { "PatchSize", "PatchSize", "patch" },
    { "PatchBoundary", "PatchBoundary", "boundary" },
    { "MaxTries", "maxTries", "tries" },
    { "ErrorThreshold", "errorThreshold", "threshold" },
    { "Feather", "feathering", "feather" },
    { "Levels", "Levels", nullptr },
    { "Iterations", "Iterations", nullptr },
    { "Uniformity", "Uniformity", nullptr },
};

const Consumers* consumersOf(const char* field)
{
    for (const Consumers& c : kConsumers)
        if (std::strcmp(c.field, field) == 0)
            return &c;
    return nullptr;
}

// One record per method, and the method's name on the command line.
struct Method {
    std::unique_ptr<Params> record;
    const char* cliName;
};

std::vector<Method> methods()
{
    std::vector<Method> list;
    list.push_back({ std::make_unique<Weftor::BasicPatchSynthesizer::BasicPatchSynthesizerParams>(), "blended" });
    list.push_back({ std::make_unique<Weftor::CutoutPatchSynthesizer::CutoutPatchSynthesizerParams>(), "cutout" });
    list.push_back({ std::make_unique<Weftor::OptimisedSynthesizer::OptimisedSynthesizerParams>(), "optimised" });
    return list;
}

Params::RangedField fieldOf(Params& record, const char* name)
{
    for (const Params::RangedField& f : record.rangedFields())
        if (std::strcmp(f.range->name, name) == 0)
            return f;
    ADD_FAILURE() << record.getName().toStdString() << " has no field " << name;
    return { nullptr, nullptr, nullptr };
}

double valueOf(const Params::RangedField& f)
{
    return f.integer ? double(*f.integer) : double(*f.real);
}

void setValue(const Params::RangedField& f, double v)
{
    if (f.integer)
        *f.integer = int(v);
    else
        *f.real = float(v);
}

// A value as the field holds it, written as the project files and the command line write it.
QString text(const Params::RangedField& f, double v)
{
    return f.integer ? QString::number(int(v)) : QString::number(float(v), 'g', 9);
}

// A probe: the value given, and whether it lies outside the range.
struct Probe {
    const char* what;
    double value;
    bool outside;
};

std::vector<Probe> probesOf(const Params::RangedField& f)
{
    // Integers one step past the edge; floats past it by more than the editors' three decimals
    // can hide.
    const double step = f.integer ? 1.0 : 0.0005;
    return { { "below", f.range->minimum - step, true }, { "minimum", f.range->minimum, false },
        { "maximum", f.range->maximum, false }, { "above", f.range->maximum + (f.integer ? 1.0 : 0.5), true } };
}

// A patch boundary is fitted to at most half the patch: its cases run with the largest patch.
void prepare(Params& record, const char* field)
{
    if (std::strcmp(field, "PatchBoundary") == 0)
        setValue(fieldOf(record, "PatchSize"), record.range("PatchSize")->maximum);
}

} // namespace

class ParamRangesTest : public WindowTest {
protected:
    GenerationPanel* generation() const
    {
        auto* panel = qobject_cast<SurfacePropertiesPanel*>(access->currentPanel());
        return panel ? panel->generationPanel() : nullptr;
    }
};

TEST_F(ParamRangesTest, EveryConsumerKeepsToTheRecordsRanges)
{
    // The stored side: one surface per case in one project directory, read once.
    const QString projectDir = path(QStringLiteral("project"));
    ASSERT_TRUE(QDir().mkpath(projectDir + QStringLiteral("/Surfaces")));
    auto caseName = [](const Params& record, const char* field, const Probe& p) {
        return QStringLiteral("%1 %2 %3").arg(record.getName(), QLatin1String(field), QLatin1String(p.what));
    };
    int fileNumber = 0;
    for (Method& m : methods())
        for (const Params::RangedField& f : m.record->rangedFields())
            for (const Probe& p : probesOf(f)) {
                // The files hold integers unsigned: a negative one is not a value but an unreadable text.
                if (f.integer && p.value < 0)
                    continue;
                QString children = QStringLiteral("<%1>%2</%1>").arg(QLatin1String(f.range->name), text(f, p.value));
                if (std::strcmp(f.range->name, "PatchBoundary") == 0)
                    children += QStringLiteral("<PatchSize>%1</PatchSize>").arg(m.record->range("PatchSize")->maximum);
                const QString xml = QStringLiteral("<Surface Name=\"%1\"><Synthesizer Type=\"%2\">%3</Synthesizer>"
                                                   "<SynthesizerMode>%2</SynthesizerMode></Surface>")
                                        .arg(caseName(*m.record, f.range->name, p), m.record->getName(), children);
                ASSERT_TRUE(MorviaTest::writeFile(
                    projectDir + QStringLiteral("/Surfaces/S%1.wfs").arg(fileNumber++), xml.toUtf8()));
            }
    std::unique_ptr<Project> read(ProjectDirectory(projectDir).read());
    ASSERT_TRUE(read);

    // A layer file the command line cannot find: a run whose options pass stops there, before
    // any synthesis, with a message about the file instead of the option.
    const QString missing = path(QStringLiteral("missing.png"));

    for (Method& m : methods()) {
        std::set<std::string> editorsCovered;
        for (const Params::RangedField& f : m.record->rangedFields()) {
            const char* field = f.range->name;
            const Consumers* consumers = consumersOf(field);
            ASSERT_NE(consumers, nullptr) << field << " has a range no consumer is checked for";
            editorsCovered.insert(consumers->editor);
            for (const Probe& p : probesOf(f)) {
                SCOPED_TRACE(caseName(*m.record, field, p).toStdString());
                // As the field holds it: 0.001 is a float's 0.001f.
                const double given = f.integer ? p.value : double(float(p.value));
                const double expected
                    = f.integer ? double(f.range->clamp(int(p.value))) : double(f.range->clamp(float(p.value)));
                EXPECT_EQ(expected != given, p.outside);

                // The reader clamps.
                if (!(f.integer && p.value < 0)) {
                    SurfaceData* stored = nullptr;
                    for (SurfaceData* s : read->surfaces)
                        if (s->name == caseName(*m.record, field, p))
                            stored = s;
                    ASSERT_NE(stored, nullptr);
                    ASSERT_EQ(stored->synthesizerMode(), m.record->getName());
                    EXPECT_EQ(valueOf(fieldOf(*stored->synthesizer->params, field)), expected) << "reader";
                }

                // The panel's editor offers exactly the range and holds what the reader holds.
                SurfaceData* surface = window->project()->addSurface(caseName(*m.record, field, p));
                ASSERT_TRUE(surface->setSynthesizerMode(m.record->getName()));
                prepare(*surface->synthesizer->params, field);
                auto* item = new SurfaceModelItem(surface->name, surface, window->model());
                window->model()->root(ProjectModel::SurfacesRow)->appendRow(item);
                window->openLibraryItem(item);
                ASSERT_NE(generation(), nullptr);
                auto* editor = generation()->findChild<QAbstractSpinBox*>(QLatin1String(consumers->editor));
                ASSERT_NE(editor, nullptr) << consumers->editor;
                if (auto* box = qobject_cast<QSpinBox*>(editor)) {
                    EXPECT_EQ(box->minimum(), int(f.range->minimum)) << "panel";
                    EXPECT_EQ(box->maximum(), int(f.range->maximum)) << "panel";
                    box->setValue(int(p.value));
                } else {
                    auto* real = qobject_cast<QDoubleSpinBox*>(editor);
                    ASSERT_NE(real, nullptr);
                    EXPECT_DOUBLE_EQ(real->minimum(), f.range->minimum) << "panel";
                    EXPECT_DOUBLE_EQ(real->maximum(), f.range->maximum) << "panel";
                    real->setValue(p.value);
                }
                emit editor->editingFinished();
                EXPECT_EQ(valueOf(fieldOf(*surface->synthesizer->params, field)), expected) << "panel";

                // The command line refuses what lies outside and takes the edges. Its output size
                // keeps only the lower edge: strips longer than the panel's largest edge are
                // sizes an image file can have.
                if (!consumers->option)
                    continue;
                const bool sizeField = std::strcmp(consumers->option, "size") == 0;
                if (sizeField && p.value > f.range->minimum)
                    continue;
                const QString option = QStringLiteral("--") + QLatin1String(consumers->option);
                QString value = text(f, p.value);
                if (sizeField)
                    value = std::strcmp(field, "TargetWidth") == 0 ? value + QStringLiteral("x64")
                                                                   : QStringLiteral("64x") + value;
                QStringList args
                    = { QStringLiteral("synth"), QStringLiteral("--method"), QLatin1String(m.cliName), option, value,
                          QStringLiteral("--out"), path(QStringLiteral("out")), QStringLiteral("Color=") + missing };
                if (std::strcmp(field, "PatchBoundary") == 0)
                    args << QStringLiteral("--patch") << text(f, m.record->range("PatchSize")->maximum);
                const MorviaTest::CliRun run = MorviaTest::runCli(args);
                EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
                EXPECT_EQ(run.err.contains(option), p.outside) << "command line: " << run.err.toStdString();
                EXPECT_EQ(run.err.contains(QStringLiteral("missing.png")), !p.outside)
                    << "command line: " << run.err.toStdString();
            }
        }

        // And no editor of the method's panel goes without a range of the record.
        SurfaceData* surface = window->project()->addSurface(m.record->getName());
        ASSERT_TRUE(surface->setSynthesizerMode(m.record->getName()));
        auto* item = new SurfaceModelItem(surface->name, surface, window->model());
        window->model()->root(ProjectModel::SurfacesRow)->appendRow(item);
        window->openLibraryItem(item);
        ASSERT_NE(generation(), nullptr);
        for (QAbstractSpinBox* editor : generation()->findChildren<QAbstractSpinBox*>())
            EXPECT_EQ(editorsCovered.count(editor->objectName().toStdString()), 1u)
                << m.record->getName().toStdString() << ": " << editor->objectName().toStdString()
                << " offers a range its record does not own";
    }
}
