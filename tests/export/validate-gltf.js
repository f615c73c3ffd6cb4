// Runs the Khronos glTF validator on each asset named on the command line and prints one line
// per asset: "<file>: E errors, W warnings, I infos, H hints", followed by every error and
// warning. Exit status 1 when any asset has an error or a warning.
// NODE_PATH must reach the gltf-validator package (tests/export/check-gltf-validator.sh sets it).
const fs = require("fs");
const path = require("path");
const validator = require("gltf-validator");

async function validate(file) {
    const bytes = new Uint8Array(fs.readFileSync(file));
    const report = await validator.validateBytes(bytes, {
        uri: path.basename(file),
        maxIssues: 100,
        externalResourceFunction: (uri) =>
            new Promise((resolve, reject) => {
                fs.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri)), (err, data) => {
                    if (err)
                        reject(err.toString());
                    else
                        resolve(new Uint8Array(data));
                });
            }),
    });
    const i = report.issues;
    console.log(`${file}: ${i.numErrors} errors, ${i.numWarnings} warnings, ${i.numInfos} infos, ${i.numHints} hints`
        + ` (validator ${report.validatorVersion})`);
    for (const m of i.messages)
        console.log(`  [${["error", "warning", "info", "hint"][m.severity]}] ${m.code} ${m.pointer || ""}: ${m.message}`);
    return i.numErrors === 0 && i.numWarnings === 0;
}

(async () => {
    let ok = true;
    for (const file of process.argv.slice(2))
        ok = (await validate(file)) && ok;
    process.exit(ok ? 0 : 1);
})().catch((e) => {
    console.error(e);
    process.exit(1);
});
