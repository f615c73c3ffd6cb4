// Parameter records: defaults, names, copyTo, clone and the XML form in surface descriptors.
#include "BasicPatchSynthesizer.h"
#include "CutoutPatchSynthesizer.h"
#include "OptimisedSynthesizer.h"
#include "SynthesisTestSupport.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using namespace Weftor;
using namespace MorviaTest;
using namespace SynthesisTest;

using BlendedParams = BasicPatchSynthesizer::BasicPatchSynthesizerParams;
using CutoutParams = CutoutPatchSynthesizer::CutoutPatchSynthesizerParams;

namespace {

// Pairs the expected type name with a factory. The name is compared as text with both getName()
// and the written Type attribute, so it must match them exactly. The factory returns a new object
// that the caller has to own; the tests put it straight into a unique_ptr.
struct Kind {
    const char* name;
    std::function<ImageSynthesizer*()> make;
};

// The tests that loop over this table compare against the patch children and use patchParams()
// without a null check, so an entry has to be a synthesizer with patch parameters. The optimised
// kind is covered by the range test at the end, which uses only the general record.
const Kind kKinds[] = {
    { "Patch Based Blended", [] { return new BasicPatchSynthesizer; } },
    { "Patch Based Cutout", [] { return new CutoutPatchSynthesizer; } },
};

using Children = std::vector<std::pair<std::string, std::string>>;

// Collects the direct children in document order, without descending further. Because the result
// is a vector of pairs, comparing two of them checks order and number as well as names and texts.
Children childrenOf(const tinyxml2::XMLElement* e)
{
    Children out;
    for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
        out.emplace_back(c->Name(), c->GetText() ? c->GetText() : "");
    return out;
}

// Parses "<Synthesizer>" + body + "</Synthesizer>" and reads it into params.
void readInto(ImageSynthesizer::ImageSynthesizerParams& params, const std::string& body)
{
    tinyxml2::XMLDocument doc;
    // The Type stays the blended one even when a cut-out record is read, and the Feather case
    // below still expects its value, so reading must not depend on this attribute. The body is
    // inserted as it stands and has to be well-formed XML.
    const std::string text = "<Synthesizer Type=\"Patch Based Blended\">" + body + "</Synthesizer>";
    // A fatal assertion in a helper returns from the helper only. After a parse error the test
    // carries on with params unread, so its later expectations may fail too.
    ASSERT_EQ(doc.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
    params.readParams(doc.FirstChildElement("Synthesizer"));
}

} // namespace

TEST(SynthesizerParams, DefaultsAreWrittenInOrderUnderTheKindsName)
{
    // Both the order and the exact text matter here: the flag is written as 1, not true, and the
    // float threshold as 0.1 without trailing digits.
    const Children base = { { "TargetWidth", "1024" }, { "TargetHeight", "1024" }, { "UseAllLayers", "1" },
        { "PatchSize", "100" }, { "PatchBoundary", "20" }, { "MaxTries", "20" }, { "ErrorThreshold", "0.1" } };
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<ImageSynthesizer> s(kind.make());
        EXPECT_EQ(s->params->getName(), QString::fromLatin1(kind.name));
        tinyxml2::XMLDocument doc;
        tinyxml2::XMLElement* e = doc.NewElement("Synthesizer");
        doc.InsertEndChild(e);
        s->writeParams(e);
        ASSERT_NE(e->Attribute("Type"), nullptr);
        EXPECT_STREQ(e->Attribute("Type"), kind.name);
        Children expected = base;
        // The cut-out record appends its own field after the shared ones, so Feather has to come
        // last.
        if (dynamic_cast<CutoutPatchSynthesizer*>(s.get()))
            expected.emplace_back("Feather", "4");
        EXPECT_EQ(childrenOf(e), expected);
    }
}

// Each field gets a value different from its default, so one lost in writing or reading shows up
// as the default. The zeros also prove that 0 counts as a value and not as a missing one.
TEST(SynthesizerParams, RoundTripKeepsEveryField)
{
    CutoutParams out;
    out.TargetWidth = 333;
    out.TargetHeight = 7;
    out.UseAllLayers = false;
    out.PatchSize = 48;
    out.PatchBoundary = 0;
    out.MaxTries = 0;
    // Needs more digits than the default does. Six significant digits would give 0.123457, about
    // 2e-7 off, while EXPECT_FLOAT_EQ allows 4 units in the last place, here about 3e-8.
    out.ErrorThreshold = 0.123456789f;
    out.Feather = 11;
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* e = doc.NewElement("Synthesizer");
    // Printing walks the document's tree, so the element must be linked into it before Print.
    doc.InsertEndChild(e);
    out.writeParams(e);

    // Through text, as a descriptor on disk would be.
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    tinyxml2::XMLDocument again;
    ASSERT_EQ(again.Parse(printer.CStr()), tinyxml2::XML_SUCCESS);
    CutoutParams in;
    in.readParams(again.FirstChildElement("Synthesizer"));
    EXPECT_EQ(in.TargetWidth, 333);
    EXPECT_EQ(in.TargetHeight, 7);
    EXPECT_FALSE(in.UseAllLayers);
    EXPECT_EQ(in.PatchSize, 48);
    EXPECT_EQ(in.PatchBoundary, 0);
    EXPECT_EQ(in.MaxTries, 0);
    EXPECT_FLOAT_EQ(in.ErrorThreshold, 0.123456789f);
    EXPECT_EQ(in.Feather, 11);
}

TEST(SynthesizerParams, ReadingLeavesMissingAndUnreadableChildrenAlone)
{
    {
        SCOPED_TRACE("only PatchSize");
        BlendedParams p;
        readInto(p, "<PatchSize>64</PatchSize>");
        EXPECT_EQ(p.PatchSize, 64);
        EXPECT_EQ(p.TargetWidth, 1024);
        EXPECT_EQ(p.TargetHeight, 1024);
        EXPECT_TRUE(p.UseAllLayers);
        EXPECT_EQ(p.PatchBoundary, 20);
        EXPECT_EQ(p.MaxTries, 20);
        EXPECT_FLOAT_EQ(p.ErrorThreshold, 0.1f);
    }
    {
        SCOPED_TRACE("order does not matter");
        CutoutParams p;
        readInto(p, "<Feather>2</Feather><ErrorThreshold>0.5</ErrorThreshold><TargetHeight>10</TargetHeight>");
        EXPECT_EQ(p.Feather, 2);
        EXPECT_FLOAT_EQ(p.ErrorThreshold, 0.5f);
        EXPECT_EQ(p.TargetHeight, 10);
    }

    // Integer texts: only plain decimal digits within the int range convert.
    struct IntCase {
        const char* text;
        int expected;
        bool warns;
    };
    // An expected 100 is the default of PatchSize and means the text was refused. Surrounding
    // blanks are accepted, a sign is not, not even a plus. 2147483647 is the largest int and still
    // converts; 4294967295 would fit 32 unsigned bits but is refused. An empty element is the one
    // refused text that gives no warning.
    const IntCase ints[] = {
        { "64", 64, false },
        { " 64 ", 64, false },
        { "0", 0, false },
        { "2147483647", 2147483647, false },
        { "-5", 100, true },
        { "12abc", 100, true },
        { "abc", 100, true },
        { "1e3", 100, true },
        { "4294967295", 100, true },
        { "99999999999", 100, true },
        { "", 100, false },
        { "+7", 100, true },
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.text);
        // Created anew for each case and before the read, so the count holds the warnings of this
        // text alone.
        MessageRecorder messages;
        BlendedParams p;
        readInto(p, std::string("<PatchSize>") + c.text + "</PatchSize>");
        EXPECT_EQ(p.PatchSize, c.expected);
        EXPECT_EQ(messages.countLevel(MessageLevel::Warning), c.warns ? 1 : 0);
    }

    struct BoolCase {
        const char* text;
        bool start, expected;
    };
    // Where the text converts, start is the opposite of the expected value, so an ignored child
    // would fail. "yes" runs from both starts to show that the field is kept, not set to false.
    // Any of the nonzero integers here, negative included, reads as true.
    const BoolCase bools[] = {
        { "true", false, true },
        { "false", true, false },
        { "0", true, false },
        { "7", false, true },
        { "-1", false, true },
        { "TRUE", false, true },
        { "yes", false, false },
        { "yes", true, true },
    };
    for (const BoolCase& c : bools) {
        SCOPED_TRACE(c.text);
        BlendedParams p;
        p.UseAllLayers = c.start;
        readInto(p, std::string("<UseAllLayers>") + c.text + "</UseAllLayers>");
        EXPECT_EQ(p.UseAllLayers, c.expected);
    }

    struct FloatCase {
        const char* text;
        float expected;
    };
    // A minus sign is accepted here, unlike for the integers above. The decimal comma, the
    // non-finite words and 1e60, which is beyond the largest float of about 3.4e38, leave the
    // default 0.1.
    const FloatCase floats[] = { { "0.25", 0.25f }, { "1e-3", 0.001f }, { "-2", -2.f }, { "0,5", 0.1f },
        { "nan", 0.1f }, { "inf", 0.1f }, { "1e60", 0.1f } };
    for (const FloatCase& c : floats) {
        SCOPED_TRACE(c.text);
        BlendedParams p;
        readInto(p, std::string("<ErrorThreshold>") + c.text + "</ErrorThreshold>");
        EXPECT_FLOAT_EQ(p.ErrorThreshold, c.expected);
    }
}

// Writing -1 as unsigned 32-bit gives 2^32 - 1 = 4294967295. The reader refuses that as above the
// int range, so the new record keeps its default of 20: a negative count does not survive the
// round trip.
TEST(SynthesizerParams, NegativeValuesAreWrittenUnsignedAndNotReadBack)
{
    BlendedParams out;
    out.MaxTries = -1;
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* e = doc.NewElement("Synthesizer");
    doc.InsertEndChild(e);
    out.writeParams(e);
    EXPECT_STREQ(e->FirstChildElement("MaxTries")->GetText(), "4294967295");
    BlendedParams in;
    in.readParams(e);
    EXPECT_EQ(in.MaxTries, 20);
}

TEST(SynthesizerParams, CopyToCopiesTheKindsFieldsOnlyWithinTheKind)
{
    BlendedParams blended;
    blended.TargetWidth = 10;
    blended.TargetHeight = 20;
    blended.UseAllLayers = false;
    blended.PatchSize = 30;
    blended.PatchBoundary = 4;
    blended.ErrorThreshold = 0.5f;
    blended.MaxTries = 3;

    CutoutParams cutout;
    // A null result does not mean an untouched target: the target size and the layer flag are
    // copied across kinds, while the patch fields and Feather keep their defaults. Only a target
    // of the same kind gets the rest and is returned.
    EXPECT_EQ(blended.copyTo(&cutout), nullptr);
    EXPECT_EQ(cutout.TargetWidth, 10);
    EXPECT_EQ(cutout.TargetHeight, 20);
    EXPECT_FALSE(cutout.UseAllLayers);
    EXPECT_EQ(cutout.PatchSize, 100);
    EXPECT_EQ(cutout.PatchBoundary, 20);
    EXPECT_FLOAT_EQ(cutout.ErrorThreshold, 0.1f);
    EXPECT_EQ(cutout.MaxTries, 20);
    EXPECT_EQ(cutout.Feather, 4);

    BlendedParams other;
    EXPECT_EQ(blended.copyTo(&other), &other);
    EXPECT_EQ(other.PatchSize, 30);
    EXPECT_EQ(other.PatchBoundary, 4);
    EXPECT_FLOAT_EQ(other.ErrorThreshold, 0.5f);
    EXPECT_EQ(other.MaxTries, 3);

    cutout.Feather = 9;
    cutout.PatchSize = 12;
    CutoutParams cutout2;
    EXPECT_EQ(cutout.copyTo(&cutout2), &cutout2);
    EXPECT_EQ(cutout2.Feather, 9);
    EXPECT_EQ(cutout2.PatchSize, 12);
    EXPECT_EQ(cutout.copyTo(nullptr), nullptr);
}

TEST(SynthesizerParams, CloneCopiesParametersButNoInputs)
{
    // Declared outside the loop so that the layers outlive each synthesizer that is given them
    // through setInputs.
    OwnedLayers src({ { "Color", noiseImage(16, 16, PixelFormat::RGB, 1) } });
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<ImageSynthesizer> s(kind.make());
        auto* p = s->patchParams();
        p->PatchSize = 8;
        p->PatchBoundary = 2;
        p->MaxTries = 5;
        p->TargetWidth = 40;
        if (auto* c = dynamic_cast<CutoutParams*>(p))
            c->Feather = 1;
        // Inputs are set before cloning; otherwise the null source and output expected of the copy
        // would prove nothing.
        ASSERT_TRUE(s->setInputs(&src.li, 40, 40, nullptr, nullptr, nullptr));

        std::unique_ptr<ImageSynthesizer> copy(s->clone());
        EXPECT_EQ(copy->params->getName(), s->params->getName());
        // The copy needs a record of its own, or changing the parameters of one synthesizer would
        // change the other.
        EXPECT_NE(copy->params, s->params);
        EXPECT_EQ(copy->output, nullptr);
        EXPECT_EQ(copy->source, nullptr);
        EXPECT_TRUE(copy->ownsOutput);
        EXPECT_EQ(copy->patchParams()->PatchSize, 8);
        EXPECT_EQ(copy->patchParams()->PatchBoundary, 2);
        EXPECT_EQ(copy->patchParams()->MaxTries, 5);
        EXPECT_EQ(copy->patchParams()->TargetWidth, 40);
        if (auto* c = dynamic_cast<CutoutParams*>(copy->params)) {
            EXPECT_EQ(c->Feather, 1);
        }
    }
}

// The range table of each record names the numbers the record writes, and clamping takes a
// value outside a range to its nearer edge (a float that is not finite to its default) while a
// value inside stays.
TEST(SynthesizerParams, RangedFieldsAreTheWrittenChildrenAndClampToTheirRanges)
{
    using Params = ImageSynthesizer::ImageSynthesizerParams;
    std::unique_ptr<ImageSynthesizer> kinds[] = { std::make_unique<BasicPatchSynthesizer>(),
        std::make_unique<CutoutPatchSynthesizer>(), std::make_unique<OptimisedSynthesizer>() };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const auto& kind : kinds) {
        Params& record = *kind->params;
        SCOPED_TRACE(record.getName().toStdString());
        tinyxml2::XMLDocument doc;
        tinyxml2::XMLElement* e = doc.NewElement("Synthesizer");
        doc.InsertFirstChild(e);
        record.writeParams(e);
        // The entries point into the record itself: the loops below write through them, call
        // clampToRanges() on the record and read the result back through the same pointers. They
        // are usable only while the record lives.
        const std::vector<Params::RangedField> fields = record.rangedFields();
        ASSERT_EQ(record.ranges().size(), fields.size());
        for (const Params::RangedField& f : fields) {
            SCOPED_TRACE(f.range->name);
            // Exactly one of the two pointers is set; the code below picks the integer or float
            // branch by it.
            ASSERT_EQ(f.integer == nullptr, f.real != nullptr);
            EXPECT_NE(e->FirstChildElement(f.range->name), nullptr);
            EXPECT_EQ(record.range(f.range->name), f.range);
            EXPECT_LT(f.range->minimum, f.range->maximum);
            const double held = f.integer ? *f.integer : *f.real;
            // A float field holds its default rounded to float, and 0.1 differs between float and
            // double, so the table's value takes the same rounding before the exact comparison.
            EXPECT_EQ(held, f.real ? double(float(f.range->defaultValue)) : f.range->defaultValue);
        }
        // And the other way round: every number the record writes has a range.
        for (const auto& [child, value] : childrenOf(e))
            EXPECT_EQ(record.range(child.c_str()) != nullptr, child != "UseAllLayers") << child;

        // Below, above and inside (a value near the middle, no edge), then the non-finite floats.
        for (int pass = 0; pass < 3; ++pass) {
            for (const Params::RangedField& f : fields) {
                // Integer fields get the whole number at or below the middle, float fields a
                // quarter more, so a float range of 0 to 1 gives 0.25. The quarter also shows that
                // clamping does not round floats to whole numbers.
                const double mid = std::floor((f.range->minimum + f.range->maximum) / 2) + 0.25 * (f.real != nullptr);
                // An integer range must leave room for 3 more at both ends, since the value is
                // cast to int afterwards.
                const double v = pass == 0 ? f.range->minimum - 3 : pass == 1 ? f.range->maximum + 3 : mid;
                if (f.integer)
                    *f.integer = int(v);
                else
                    *f.real = float(v);
            }
            // Called once after all fields are set, so a single call has to clamp the whole
            // record.
            record.clampToRanges();
            for (const Params::RangedField& f : fields) {
                SCOPED_TRACE(f.range->name);
                // Must stay the same formula as in the writing loop, or the inside pass would
                // compare against a value never stored.
                const double mid = std::floor((f.range->minimum + f.range->maximum) / 2) + 0.25 * (f.real != nullptr);
                const double expected = pass == 0 ? f.range->minimum : pass == 1 ? f.range->maximum : mid;
                if (f.integer)
                    EXPECT_EQ(*f.integer, int(expected)) << "pass " << pass;
                else
                    EXPECT_EQ(*f.real, float(expected)) << "pass " << pass;
            }
        }
        for (const float bad : { nan, inf, -inf })
            for (const Params::RangedField& f : fields)
                if (f.real) {
                    *f.real = bad;
                    record.clampToRanges();
                    // Infinities go to the default too, not to the nearer edge as a large finite
                    // value would.
                    EXPECT_EQ(*f.real, float(f.range->defaultValue)) << f.range->name << " from " << bad;
                }
    }
}
