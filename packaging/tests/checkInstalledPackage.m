function checkInstalledPackage (installed, version)
  % What a user of the installed package sees: `pkg describe` names it with
  % its version and dependency (and with -verbose every module and
  % function), `news` shows the releases and nothing for maintainers, and
  % `test <name>` passes for every installed module and function.
  description = evalc ('pkg describe -verbose plumegrid');
  if (isempty (regexp (description, ['Version:\s+' regexptranslate('escape', version) '\s'], 'once'))
      || isempty (regexp (description, 'Depends on:\s+octave >= [0-9.]+', 'once')))
    error ('pkg describe plumegrid lacks the version or the Depends line:\n%s', description);
  end
  newsText = evalc ('news plumegrid');
  if (isempty (strfind (newsText, ['## ' version ' ('])))
    error ('news plumegrid does not show release %s:\n%s', version, newsText);
  end
  if (! isempty (strfind (newsText, 'must match'))
      || ! isempty (strfind (newsText, 'For maintainers')))
    error ('news plumegrid shows the notes for maintainers:\n%s', newsText);
  end
  files = dir (fullfile (installed, 'plumeGrid*.m'));
  for k = 1:numel (files)
    name = files(k).name(1:end-2);
    if (isempty (regexp (description, ['\n\s+' name '\n'], 'once')))
      error ('pkg describe -verbose plumegrid does not list %s:\n%s', name, description);
    end
    [passed, total] = test (name, 'quiet', stdout);
    if (total == 0 || passed != total)
      error ('test %s after pkg install: %d of %d passed', name, passed, total);
    end
    printf ('installed %s: %d test blocks passed\n', name, total);
  end
end
