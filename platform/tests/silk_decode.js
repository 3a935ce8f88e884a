// Test helper: decodes a Tencent-form SILK file back to 16-bit PCM with the codec
// installed beside the encoder.  node silk_decode.js <Expand folder> <in.silk> <out.pcm> <rate>
'use strict';
const fs = require('fs');
const path = require('path');
const [expand, input, output, rate] = process.argv.slice(2);
const silk = require(path.join(expand, 'node_modules', 'silk-wasm'));
silk.decode(fs.readFileSync(input), Number(rate))
  .then((result) => { fs.writeFileSync(output, Buffer.from(result.data)); })
  .catch((e) => { console.error(e.message); process.exitCode = 1; });
