# Warnings and sanitizers shared by every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
if(KOVRA_WERROR)
  add_compile_options(-Werror)
endif()

if(KOVRA_SANITIZE)
  add_compile_options(-fsanitize=${KOVRA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KOVRA_SANITIZE})
endif()
