% GNU Octave as a client of one block library: the library resolves and
% loads, its command-line size query answers (with the reply the block's
% recorded trace holds, when it has one) whatever the arguments a user may
% add, and each malformed call raises its message with the block's label.
%   octave-cli --no-gui --norc --quiet octave_client.m LIBRARY_DIR NAME TRACE
% Exits with status 1 on any mismatch, 2 on bad use.
1;

function failures = expect(failures, ok, what)
  if !ok
    fprintf(2, 'FAIL: %s\n', what);
    failures += 1;
  end
end

% The reply of the plain size query as the trace recorded it: the lines
% "size query nlhs 1: reply[i] = 0x<bits> (...)", read bit for bit.  Empty
% when the block has no recorded trace.
function sizes = recordedSizes(tracePath)
  sizes = [];
  text = fileread_or_empty(tracePath);
  tokens = regexp(text, 'size query nlhs 1: reply\[(\d+)\] = 0x([0-9a-f]{16})', ...
                  'tokens');
  for k = 1:numel(tokens)
    sizes(str2double(tokens{k}{1}) + 1, 1) = hex2num(tokens{k}{2});
  end
end

function text = fileread_or_empty(path)
  text = '';
  if exist(path, 'file')
    text = fileread(path);
  end
end

% The text of the error that a call with `nout` results raises ('' when it
% raises none).
function message = raisedBy(block, nout, args)
  message = '';
  try
    if nout == 0
      block(args{:});
    else
      out = cell(1, nout);
      [out{:}] = block(args{:});
    end
  catch err
    message = err.message;
  end
end

args = argv();
if numel(args) != 3
  fprintf(2, 'usage: octave_client.m LIBRARY_DIR NAME TRACE\n');
  exit(2);
end
[libraryDir, name, tracePath] = args{:};
libraryDir = make_absolute_filename(libraryDir);
addpath(libraryDir);
block = str2func(name);
failures = 0;
failures = expect(failures,
  strcmp(which(name), fullfile(libraryDir, [name '.mex'])),
  sprintf('%s resolves to "%s"', name, which(name)));

% The version marker the size reply carries in row 19 (counted from 0).
versionMarker = 5200229;
expected = recordedSizes(tracePath);
if isempty(expected)
  printf('%s has no recorded trace: the reply is checked for its shape only\n', ...
         name);
end

queries = {
  'no dialog parameters', {[], [], [], 0};
  'two dialog parameters', {[], [], [], 0, 1, 'two'};
  'FLAG -0', {[], [], [], -0};
  'null address', {[], [0; versionMarker], [], 0};
};
% Numbers typed as a structure address that no structure can have: each
% answers as if no structure were handed in.
for address = [8 4096 12345 2^47 1e18 2^63]
  queries(end + 1, :) = {sprintf('address %.17g', address), ...
                         {[], [address; versionMarker], [], 0}};
end
first = [];
for i = 1:rows(queries)
  try
    sizes = block(queries{i, 2}{:});
    shaped = isa(sizes, 'double') && isreal(sizes) ...
             && isequal(size(sizes), [38 1]) && sizes(20) == versionMarker;
    if isempty(first)
      first = sizes;
    end
    failures = expect(failures,
      shaped && isequal(sizes, first) ...
      && (isempty(expected) || isequal(sizes, expected)),
      sprintf('%s: replies [%s]', queries{i, 1}, num2str(sizes')));
  catch err
    failures = expect(failures, false,
      sprintf('%s: raised "%s"', queries{i, 1}, err.message));
  end
end

% With no result requested the reply still arrives, as ans.
block([], [], [], 0);
failures = expect(failures, isequal(ans, first), 'reply as ans');

% Octave puts the MEX file's name in front of the text it raises.
label = ['MEX level2 S-function "' name '"'];
tooFewRight = [label ' must be called with at least 4 right hand arguments'];
tooManyLeft = [label ' called with too many left hand arguments'];
notInteger = ['The 4th right hand argument, FLAG, passed to ' label ...
              ' must be an integer'];
invalidFlag = ['Invalid flag passed to ' label];
errors = {
  'three arguments', 1, {[], [], []}, tooFewRight;
  'three arguments, two results', 2, {[], [], []}, tooFewRight;
  'two results', 2, {[], [], [], 0}, tooManyLeft;
  'FLAG 0.5', 1, {[], [], [], 0.5}, notInteger;
  'FLAG NaN', 1, {[], [], [], NaN}, notInteger;
  'FLAG [0 0]', 1, {[], [], [], [0 0]}, notInteger;
  'FLAG empty', 1, {[], [], [], []}, notInteger;
  'FLAG complex', 1, {[], [], [], complex(0, 0)}, notInteger;
  'FLAG text', 1, {[], [], [], '0'}, notInteger;
  'FLAG int8', 1, {[], [], [], int8(0)}, notInteger;
  'FLAG 2^31', 1, {[], [], [], 2^31}, notInteger;
  'FLAG 101', 1, {[], [], [], 101}, invalidFlag;
  'FLAG -1', 0, {[], [], [], -1}, invalidFlag;
};
for i = 1:rows(errors)
  [what, nout, callArgs, text] = errors{i, :};
  message = raisedBy(block, nout, callArgs);
  failures = expect(failures, strcmp(message, [name ': ' text]),
    sprintf('%s: raised "%s"', what, message));
end

if failures > 0
  fprintf(2, '%d mismatches\n', failures);
  exit(1);
end
printf('%s.mex: size query and argument messages as expected\n', name);
