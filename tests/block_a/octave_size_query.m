% GNU Octave as a client of Tarnwick_Rigs_sf.mex: the command-line size query
% and its argument messages, exactly as an Octave user sees them.
%   octave-cli --no-gui --norc --quiet octave_size_query.m <library dir>
% Exits with status 1 on any mismatch.
1;

function failures = expect(failures, ok, what)
  if !ok
    fprintf(2, 'FAIL: %s\n', what);
    failures += 1;
  end
end

% The text of the error that a call with `nout` results raises ('' when it
% raises none).
function message = raisedBy(nout, args)
  message = '';
  try
    if nout == 0
      Tarnwick_Rigs_sf(args{:});
    else
      out = cell(1, nout);
      [out{:}] = Tarnwick_Rigs_sf(args{:});
    end
  catch err
    message = err.message;
  end
end

args = argv();
if numel(args) != 1
  fprintf(2, 'usage: octave_size_query.m LIBRARY_DIR\n');
  exit(2);
end
libraryDir = args{1};
addpath(libraryDir);
failures = 0;
failures = expect(failures,
  strcmp(which('Tarnwick_Rigs_sf'), fullfile(libraryDir, 'Tarnwick_Rigs_sf.mex')),
  sprintf('Tarnwick_Rigs_sf resolves to %s', which('Tarnwick_Rigs_sf')));

expected = zeros(38, 1);
expected([0 2 3 6 19 20 23 30 31] + 1) = [7 9 1 2 5200229 6 8192 1 2];

queries = {
  'no dialog parameters', {[], [], [], 0};
  'two dialog parameters', {[], [], [], 0, 1, 'two'};
  'FLAG -0', {[], [], [], -0};
};
% Numbers typed as a structure address that no structure can have: each
% answers as if no structure were handed in.
for address = [8 4096 12345 2^47 1e18 2^63]
  queries(end + 1, :) = {sprintf('address %.17g', address), ...
                         {[], [address; 5200229], [], 0}};
end
for i = 1:rows(queries)
  try
    sizes = Tarnwick_Rigs_sf(queries{i, 2}{:});
    failures = expect(failures,
      isa(sizes, 'double') && isreal(sizes) && isequal(size(sizes), [38 1]) ...
      && isequal(sizes, expected),
      sprintf('%s: replies [%s]', queries{i, 1}, num2str(sizes')));
  catch err
    failures = expect(failures, false,
      sprintf('%s: raised "%s"', queries{i, 1}, err.message));
  end
end

% With no result requested the reply still arrives, as ans.
Tarnwick_Rigs_sf([], [], [], 0);
failures = expect(failures, isequal(ans, expected), 'reply as ans');

% Octave puts the MEX file's name in front of the text it raises.
label = 'MEX level2 S-function "Tarnwick_Rigs_sf"';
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
  message = raisedBy(nout, callArgs);
  failures = expect(failures, strcmp(message, ['Tarnwick_Rigs_sf: ' text]),
    sprintf('%s: raised "%s"', what, message));
end

if failures > 0
  fprintf(2, '%d mismatches\n', failures);
  exit(1);
end
printf('Tarnwick_Rigs_sf.mex: size query and argument messages as expected\n');
